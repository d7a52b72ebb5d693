// The stack-trace stand-in of the binding's error texts: the function, file and line of the call
// site that a failure is reported from. It is what Linux offers without debug symbols, and it is
// enough to tell which binding step failed.
#pragma once

#include <QString>
#include <source_location>

namespace qm::native {

inline QString callSiteText(std::source_location site = std::source_location::current()) {
    QString file = QString::fromUtf8(site.file_name());
    file = file.mid(file.lastIndexOf(u'/') + 1);
    return QStringLiteral("at %1 (%2:%3)")
        .arg(QString::fromUtf8(site.function_name()), file)
        .arg(site.line());
}

}  // namespace qm::native
