/*
 * Pins the exact text of the admin status breadcrumb for both values of the flag.
 */
#include <gtest/gtest.h>

#include "crash/breadcrumbs.h"

TEST(Breadcrumbs, AdminStatusIsTrueOrFalseAndNothingElse) {
    EXPECT_EQ(qm::breadcrumbs::userAdminStatus(true), QStringLiteral("User admin status: true"));
    EXPECT_EQ(qm::breadcrumbs::userAdminStatus(false), QStringLiteral("User admin status: false"));
}
