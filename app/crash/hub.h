// The reporter's process-wide state, shared by the files of this folder only.
#pragma once

#include <QJsonObject>
#include <exception>
#include <memory>
#include <optional>

#include "crash/crash_reporter.h"
#include "crash/dsn.h"
#include "crash/event_payload.h"
#include "crash/offline_cache.h"
#include "crash/transport.h"

namespace qm::crash {

struct Hub {
    bool enabled = false;
    Options options;
    std::optional<Dsn> dsn;
    Scope scope;
    QList<Breadcrumb> breadcrumbs;
    EventObserver observer;
    TransportLimits limits;
    std::shared_ptr<OfflineCache> cache;
    std::unique_ptr<Transport> transport;
};

Hub& hub();

// What the next event carries from the hub.
EventContext currentContext();

// Hands the event to the observer and the transport. Never throws.
void submitEvent(const QJsonObject& event);

// Notes a problem of the reporter itself, only when Options::debug is on. Never logs secrets.
void diagnose(const QString& text);

}  // namespace qm::crash
