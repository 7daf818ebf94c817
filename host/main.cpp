// kovo: the till's process. Today it offers the support diagnosis; the window
// and serve mode arrive with the host issue.
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "core/app/loop.h"
#include "core/store/database.h"
#include "core/sync/diagnosis.h"
#include "host/paths.h"

namespace {

constexpr const char* USAGE =
    "usage: kovo doctor [--data-dir DIR]\n"
    "  doctor   open and migrate the local database and print a JSON diagnosis\n";

struct Options {
  std::string command;
  std::optional<std::filesystem::path> dataDir;
};

std::optional<Options> parse(const std::vector<std::string>& args) {
  Options out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--data-dir" && i + 1 < args.size()) {
      out.dataDir = args[++i];
    } else if (args[i].rfind("--data-dir=", 0) == 0) {
      out.dataDir = args[i].substr(std::strlen("--data-dir="));
    } else if (out.command.empty() && args[i].rfind("--", 0) != 0) {
      out.command = args[i];
    } else {
      return std::nullopt;
    }
  }
  return out;
}

int doctor(const std::filesystem::path& dataDir) {
  kovo::AppLoop loop;
  loop.start();
  kovo::Database database;
  database.configureDb(kovo::openSqlite(dataDir));
  const std::string path = (dataDir / kovo::DB_FILENAME).string();
  try {
    const auto report = loop.call([&] { return kovo::diagnose(database, path); });
    std::cout << report.dump(2) << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << kovo::describeDbError(e) << std::endl;
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse({argv + 1, argv + argc});
  if (!options || options->command != "doctor") {
    std::cerr << USAGE;
    return 2;
  }
  return doctor(options->dataDir.value_or(kovo::host::defaultDataDir()));
}
