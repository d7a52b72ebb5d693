// How long the server asks us to stop sending, from the headers of its answer.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <optional>

namespace qm::crash {

// Pause in milliseconds that applies to events, read from "X-Sentry-Rate-Limits" (preferred,
// the longest entry whose categories are empty or name "error" or "default") or "Retry-After"
// (seconds, or an HTTP date). Nothing when neither header asks for a pause.
std::optional<qint64> rateLimitPause(const QByteArray& sentryRateLimits,
                                     const QByteArray& retryAfter, const QDateTime& now);

// A 429 that names no usable delay pauses this long, as Sentry's own clients do.
inline constexpr qint64 defaultRateLimitPauseMs = 60'000;

}  // namespace qm::crash
