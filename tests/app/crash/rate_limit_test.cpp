/*
 * Checks how the two rate limit headers of a server's answer become a pause in milliseconds. Each
 * row gives both header values and the expected result, and a single parameterised test passes
 * them to rateLimitPause together with a fixed current time. No value means that nothing usable
 * applies to events, which is different from a pause of 0.
 */
#include <gtest/gtest.h>

#include "crash/rate_limit.h"

namespace qm::crash {
namespace {

// An empty text stands for a header that was not sent.
struct RateLimitCase {
    const char* name;
    const char* sentryRateLimits;
    const char* retryAfter;
    std::optional<qint64> pauseMs;
};

class RateLimitHeaders : public ::testing::TestWithParam<RateLimitCase> {};

TEST_P(RateLimitHeaders, GiveThePauseThatAppliesToEvents) {
    const RateLimitCase& c = GetParam();
    // Fixed so that dates give exact results: 07:28:30 is 30 seconds later, hence 30000, and
    // 07:00:00 has passed, hence 0.
    const QDateTime now =
        QDateTime::fromString(QStringLiteral("2015-10-21T07:28:00Z"), Qt::ISODate);
    EXPECT_EQ(rateLimitPause(QByteArray(c.sentryRateLimits), QByteArray(c.retryAfter), now),
              c.pauseMs);
}

// Pauses are capped at a day, 86400000 ms, also for numbers too big for an integer. In
// "2:error:key, 9::org, 100:session:key" the session entry does not concern events, and the longer
// of the other two gives 9000. Retry-After counts only if the first header yields nothing:
// "3:error:key" beats 50, while "nan:error:key" leaves the 3 seconds of Retry-After.
INSTANTIATE_TEST_SUITE_P(
    RateLimit, RateLimitHeaders,
    ::testing::Values(
        RateLimitCase{"none", "", "", std::nullopt},
        RateLimitCase{"retry_after_seconds", "", "1", 1000},
        RateLimitCase{"retry_after_fraction", "", "2.5", 2500},
        RateLimitCase{"retry_after_date", "", "Wed, 21 Oct 2015 07:28:30 GMT", 30'000},
        RateLimitCase{"retry_after_date_past", "", "Wed, 21 Oct 2015 07:00:00 GMT", 0},
        RateLimitCase{"retry_after_garbage", "", "soon", std::nullopt},
        RateLimitCase{"retry_after_negative", "", "-5", std::nullopt},
        RateLimitCase{"retry_after_huge_is_a_day", "", "99999999", 86'400'000},
        RateLimitCase{"retry_after_beyond_int64_is_a_day", "", "1e20", 86'400'000},
        RateLimitCase{"retry_after_inf", "", "inf", std::nullopt},
        RateLimitCase{"retry_after_nan", "", "nan", std::nullopt},
        RateLimitCase{"retry_after_date_far_future_is_a_day", "", "Fri, 31 Dec 9999 23:59:59 GMT",
                      86'400'000},
        RateLimitCase{"sentry_beyond_int64_is_a_day", "1e20:error:key", "", 86'400'000},
        RateLimitCase{"sentry_inf", "inf:error:key", "", std::nullopt},
        RateLimitCase{"sentry_nan", "nan::key", "", std::nullopt},
        RateLimitCase{"sentry_negative", "-5:error:key", "", std::nullopt},
        RateLimitCase{"sentry_nan_falls_back", "nan:error:key", "3", 3000},
        RateLimitCase{"retry_after_beyond_any_integer_is_a_day", "", "1e300", 86'400'000},
        RateLimitCase{"sentry_all_categories", "60::organization", "", 60'000},
        RateLimitCase{"sentry_error_category", "5:error:project", "", 5000},
        RateLimitCase{"sentry_default_category", "7:transaction;default:key", "", 7000},
        RateLimitCase{"sentry_other_category_only", "60:transaction:key", "", std::nullopt},
        RateLimitCase{"sentry_longest_applicable", "2:error:key, 9::org, 100:session:key", "",
                      9000},
        RateLimitCase{"sentry_header_wins_over_retry_after", "3:error:key", "50", 3000},
        RateLimitCase{"sentry_other_category_falls_back", "60:session:key", "4", 4000},
        RateLimitCase{"sentry_garbage", "abc:error, :", "", std::nullopt}),
    [](const ::testing::TestParamInfo<RateLimitCase>& info) { return info.param.name; });

}  // namespace
}  // namespace qm::crash
