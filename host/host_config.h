// What the process was started with, built once before anything runs.
#pragma once

#include <filesystem>
#include <string>

namespace kovo::host {

inline constexpr const char* PRODUCT_NAME = "Kovo by Quellor";
inline constexpr const char* MAIN_WINDOW_LABEL = "main";
inline constexpr const char* MAIN_WINDOW_TITLE = "Kovo by Quellor \u2014 works offline";

struct HostConfig {
  std::filesystem::path dataDir;
  std::string serviceOrigin;   // https://…, or a loopback http:// origin in development
  std::string checkoutOrigin;  // the payment service; only ever opened in a window
};

}  // namespace kovo::host
