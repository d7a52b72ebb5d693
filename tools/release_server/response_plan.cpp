/*
 * Builds response plans and bends them into named faults. A body has three possible sources: a
 * generated size of 0 or more comes first, then a file path, then the fixed bytes.
 * representationSize() and bodyBytes() must keep that same order, or sizes and contents would
 * disagree. applyScenario() only sets fields of the plan; playing the fault is left to whoever
 * sends it.
 */
#include "response_plan.h"

#include <QFile>
#include <QFileInfo>

#include "gzip_body.h"
#include "pattern_bytes.h"

namespace qm::tools {
namespace {}  // namespace

qint64 representationSize(const ResponsePlan& plan) {
    if (plan.generatedSize >= 0) {
        return plan.generatedSize;
    }
    if (!plan.filePath.isEmpty()) {
        // A file that does not exist counts as 0 bytes.
        return QFileInfo(plan.filePath).size();
    }
    return plan.bytes.size();
}

namespace {

// Loads the whole body into memory, which the gzip scenario needs. A file that cannot be opened
// gives an empty body.
QByteArray bodyBytes(const ResponsePlan& plan) {
    if (plan.generatedSize >= 0) {
        return patternBytes(0, plan.generatedSize);
    }
    if (!plan.filePath.isEmpty()) {
        QFile file(plan.filePath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    return plan.bytes;
}

// Clears the other two sources, which would otherwise take precedence over the new bytes.
void setBytes(ResponsePlan& plan, const QByteArray& bytes) {
    plan.bytes = bytes;
    plan.filePath.clear();
    plan.generatedSize = -1;
}

}  // namespace

ResponsePlan ResponsePlan::text(int status, const QByteArray& body, const QByteArray& contentType) {
    ResponsePlan plan;
    plan.status = status;
    plan.headers.emplaceBack("Content-Type", contentType);
    plan.bytes = body;
    return plan;
}

ResponsePlan ResponsePlan::generated(qint64 size) {
    ResponsePlan plan;
    plan.headers.emplaceBack("Content-Type", "application/octet-stream");
    plan.generatedSize = size;
    return plan;
}

bool applyScenario(ResponsePlan& plan, const QString& scenario) {
    // Measured before any branch changes the plan, so the positions below refer to the original
    // body.
    const qint64 size = representationSize(plan);
    // Changes nothing, but the branch keeps "normal" from being refused as unknown.
    if (scenario == QLatin1String("normal")) {
    } else if (scenario == QLatin1String("stall-head")) {
        plan.sendHead = false;
    } else if (scenario == QLatin1String("stall-body")) {
        plan.faultAfter = size / 2;
        plan.fault = ResponsePlan::Fault::Stall;
    } else if (scenario == QLatin1String("slow")) {
        // About 50 pieces at 100 ms, so 5000 bytes go out in pieces of 100 over some 5 s. Under 50
        // bytes the division gives 0, which would turn the trickle off, hence the minimum of 1.
        plan.tricklePiece = qMax<qint64>(1, size / 50);
        plan.trickleMs = 100;
    } else if (scenario == QLatin1String("pause")) {
        plan.pauseAfter = size / 2;
        plan.pauseMs = 10000;  // longer than the installer's 8 s receive timeout
    } else if (scenario == QLatin1String("drop")) {
        plan.faultAfter = size / 2;
        plan.fault = ResponsePlan::Fault::Drop;
    } else if (scenario == QLatin1String("lie-length")) {
        // Claims 1024 bytes more than the body has, so the client is left waiting for the rest.
        plan.announcedLength = size + 1024;
    } else if (scenario == QLatin1String("no-length")) {
        plan.sendContentLength = false;
    } else if (scenario == QLatin1String("gzip")) {
        setBytes(plan, gzipStored(bodyBytes(plan)));
        plan.headers.emplaceBack("Content-Encoding", "gzip");
    } else if (scenario == QLatin1String("empty")) {
        setBytes(plan, {});
    } else if (scenario == QLatin1String("status-404")) {
        plan = ResponsePlan::text(404, "not found\n");
    } else if (scenario == QLatin1String("flaky-network")) {
        // As slow as "slow", so that the cuts and the resumes can be watched; the cuts are
        // played by the release server, which knows which of them are still to come.
        plan.tricklePiece = qMax<qint64>(1, size / 50);
        plan.trickleMs = 100;
    } else if (scenario == QLatin1String("no-ranges") ||
               scenario == QLatin1String("multipart-ranges")) {
        // Played by the release server around the range answer.
    } else if (scenario == QLatin1String("status-500")) {
        plan = ResponsePlan::text(500, "internal error\n");
    } else {
        return false;
    }
    return true;
}

}  // namespace qm::tools
