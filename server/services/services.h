#pragma once

// Every service of the server over one database and one blob store: what the API layer calls.

#include "accounts.h"
#include "frames.h"
#include "objects.h"
#include "releases.h"
#include "settings.h"

namespace vexmira::cloud {

struct Services {
    Services(Database &database, Blobs &blob_store, Settings service_settings)
        : db(database), blobs(blob_store), settings(std::move(service_settings)),
          accounts(database, settings, clock), objects(database, blob_store, settings, clock),
          frames(database, objects), releases(database, blob_store, settings) {}
    Services(const Services &) = delete;
    Services &operator=(const Services &) = delete;

    Database &db;
    Blobs &blobs;
    Settings settings;
    Clock clock;
    Accounts accounts;
    Objects objects;
    Frames frames;
    Releases releases;
};

} // namespace vexmira::cloud
