#pragma once

// The data folder: DIR/vexmira-cloud.db (SQLite, WAL), DIR/blobs/, DIR/tmp/, DIR/secret (the
// signing key, 0600, made on first start) and DIR/releases/.

#include "store/folder_blobs.h"
#include "store/sqlite_database.h"

#include <memory>
#include <string>

namespace vexmira::cloud {

struct DataFolder {
    std::string dir;
    std::unique_ptr<SqliteDatabase> db;
    std::unique_ptr<FolderBlobs> blobs;
    std::string secret; // hexadecimal, never shown
};

// Opens (making what is missing) the data folder; throws std::runtime_error with a clear message.
DataFolder open_data_folder(const std::string &dir);

// Takes the folder's lock so that one server serves it; false when another holds it.
bool lock_data_folder(const std::string &dir);

// The folder named by --data or VEXMIRA_CLOUD_DATA, else empty.
std::string data_dir_option(const std::string &given);

} // namespace vexmira::cloud
