/*
 * Keeps io_.run() going on one thread until stop() drops the work guard and joins it.
 */
#include "core/app/loop.h"

namespace kovo {

AppLoop::AppLoop() : work_{asio::make_work_guard(io_)} {}

AppLoop::~AppLoop() { stop(); }

void AppLoop::start() {
  if (!thread_.joinable()) thread_ = std::thread{[this] { io_.run(); }};
}

void AppLoop::stop() {
  work_.reset();
  if (thread_.joinable()) thread_.join();
}

}  // namespace kovo
