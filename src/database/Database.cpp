// PLACEHOLDER until the database lands.
#include "database/Database.h"
namespace zeridez {
std::vector<std::string> ListDatabaseFiles(const std::string&) { return {}; }
TDatabase LoadDatabase(const std::string&) { return {}; }
}  // namespace zeridez
