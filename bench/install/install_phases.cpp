#include "install_phases.h"

#include <QRegularExpression>

#include "crash/breadcrumbs.h"

namespace qm::bench {

namespace {

// "Some step: /a/path" -> "some_step": the words before any detail that changes between runs.
std::string nameOfUnknown(const QString& breadcrumb) {
    QString words = breadcrumb.section(u':', 0, 0).section(u'/', 0, 0).trimmed().toLower();
    words.replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("_"));
    words.remove(QRegularExpression(QStringLiteral("^_+|_+$")));
    return words.isEmpty() ? std::string("unnamed_step") : words.left(40).toStdString();
}

}  // namespace

std::string phaseEndedBy(const QString& breadcrumb) {
    if (breadcrumb.startsWith(breadcrumbs::dmgMountedAt(QString()))) {
        return "attach";
    }
    // Where the user may write the applications folder, the verification is the copy into the
    // staging folder: one phase.
    if (breadcrumb == breadcrumbs::userAdminStatus(true) ||
        breadcrumb == breadcrumbs::userAdminStatus(false)) {
        return "verify_and_copy";
    }
    // Recorded at the swap, once the staged copy has been flushed.
    if (breadcrumb == breadcrumbs::oldAppDeleted()) {
        return "flush_swap";
    }
    if (breadcrumb == breadcrumbs::appInstalled() ||
        breadcrumb == breadcrumbs::elevatedInstallationCompleted()) {
        return "copy";
    }
    if (breadcrumb == breadcrumbs::appOpened()) {
        return "launch";
    }
    if (breadcrumb == breadcrumbs::temporaryDirectoryDeleted()) {
        return "cleanup";
    }
    return nameOfUnknown(breadcrumb);
}

PhaseTimes phasesOf(const QDateTime& start, const QList<crash::Breadcrumb>& trail,
                    const QDateTime& end, const std::string& lastPhase) {
    PhaseTimes times;
    QDateTime from = start;
    const auto add = [&](const std::string& phase, const QDateTime& to) {
        if (times.milliseconds.find(phase) == times.milliseconds.end()) {
            times.order.push_back(phase);
        }
        times.milliseconds[phase] += static_cast<double>(from.msecsTo(to));
        from = to;
    };
    for (const crash::Breadcrumb& breadcrumb : trail) {
        add(phaseEndedBy(breadcrumb.message), breadcrumb.timestamp);
    }
    add(lastPhase, end);
    return times;
}

}  // namespace qm::bench
