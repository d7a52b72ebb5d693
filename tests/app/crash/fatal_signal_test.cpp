// A crash by signal leaves one envelope in the cache; the next start sends it as a fatal event
// with the scope, the breadcrumbs, the crashing thread's frames and the loaded images.
#include <dlfcn.h>
#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <climits>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include "child_process.h"
#include "crash/loaded_images.h"
#include "reporter_fixture.h"
#include "sentry_event_fields.h"

namespace qm::crash::testing {
namespace {

namespace fields = qm::sentry_event;

QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

struct SignalCase {
    const char* mode;
    int signal;
    const char* type;
    const char* value;
    const char* crashingFile;  // how the file name of the image of the crashing frame ends
};

// The lowest address that a PT_LOAD segment of the ELF file at path asks for: an address in
// the loaded image minus the image's start plus this is the address that addr2line takes.
quint64 lowestLoadAddress(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray bytes = file.readAll();
    Elf64_Ehdr header;
    if (bytes.size() < static_cast<qsizetype>(sizeof header)) {
        return 0;
    }
    std::memcpy(&header, bytes.constData(), sizeof header);
    quint64 lowest = ULLONG_MAX;
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        const qsizetype at = static_cast<qsizetype>(header.e_phoff + i * sizeof segment);
        if (at + static_cast<qsizetype>(sizeof segment) > bytes.size()) {
            return 0;
        }
        std::memcpy(&segment, bytes.constData() + at, sizeof segment);
        if (segment.p_type == PT_LOAD) {
            lowest = std::min<quint64>(lowest, segment.p_vaddr);
        }
    }
    return lowest == ULLONG_MAX ? 0 : lowest;
}

// The names (demangled) of the functions of the crash child that hold the given frames (oldest
// first, the crashing one last, as in the report), found by addr2line in the child's symbols.
QStringList childFunctionsOf(const QJsonArray& frames, const QJsonObject& childImage) {
    const quint64 imageStart = childImage.value("image_addr").toString().toULongLong(nullptr, 16);
    const quint64 imageEnd =
        imageStart + static_cast<quint64>(childImage.value("image_size").toInteger());
    const quint64 fileStart = lowestLoadAddress(QStringLiteral(QM_CRASH_CHILD));
    QStringList addresses;
    for (qsizetype i = 0; i < frames.size(); ++i) {
        quint64 address =
            frames.at(i).toObject().value("instruction_addr").toString().toULongLong(nullptr, 16);
        if (address < imageStart || address >= imageEnd) {
            continue;
        }
        // A return address is the instruction after the call: the one before lies in the caller.
        if (i != frames.size() - 1) {
            --address;
        }
        addresses << QStringLiteral("0x") + QString::number(address - imageStart + fileStart, 16);
    }
    if (addresses.isEmpty()) {
        return {};
    }
    QProcess addr2line;
    addr2line.start(QStringLiteral("addr2line"),
                    QStringList{QStringLiteral("-f"), QStringLiteral("-C"), QStringLiteral("-e"),
                                QStringLiteral(QM_CRASH_CHILD)} +
                        addresses);
    if (!addr2line.waitForFinished(30000) || addr2line.exitCode() != 0) {
        ADD_FAILURE() << "addr2line: " << addr2line.readAllStandardError().toStdString();
        return {};
    }
    // Two lines an address: the function, then file:line.
    const QStringList lines =
        QString::fromUtf8(addr2line.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    QStringList functions;
    for (qsizetype i = 0; i < lines.size(); i += 2) {
        functions << lines.at(i);
    }
    return functions;
}

class FatalSignal : public ReporterTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(FatalSignal, TheChildDiesByItAndTheNextStartSendsTheReport) {
    const SignalCase& c = GetParam();
    const ChildEnd end = runCrashChild({QString::fromUtf8(c.mode), sink.dsn(), cacheDirectory()});
    ASSERT_TRUE(end.finishedInTime);
    EXPECT_EQ(end.termSignal, c.signal) << "exit code " << end.exitCode;
    EXPECT_TRUE(sink.requests().isEmpty());  // written to disk, not sent, by the dying process

    const QStringList left = filesIn(cacheDirectory());
    ASSERT_EQ(left.size(), 1) << left.join(u' ').toStdString();
    EXPECT_TRUE(left.first().endsWith(QStringLiteral(".envelope")));

    startReporter();  // the next start
    const QJsonObject event = waitForEvent();
    EXPECT_EQ(fields::level(event), QStringLiteral("fatal"));
    EXPECT_EQ(fields::exceptionType(event), QString::fromUtf8(c.type));
    EXPECT_TRUE(fields::exceptionValue(event).startsWith(QString::fromUtf8(c.value)))
        << fields::exceptionValue(event).toStdString();
    const QJsonObject mechanism = fields::exception(event).value("mechanism").toObject();
    EXPECT_EQ(mechanism.value("type").toString(), QStringLiteral("signalhandler"));
    EXPECT_EQ(mechanism.value("handled"), QJsonValue(false));
    EXPECT_EQ(event.value("user").toObject().value("username").toString(),
              QStringLiteral("child-user"));
    EXPECT_EQ(fields::tag(event, QStringLiteral("Framework")), QStringLiteral("child"));
    EXPECT_EQ(fields::breadcrumbMessages(event), (QStringList{"child started", "first", "second"}));
    EXPECT_GT(event.value("timestamp").toDouble(), 1.6e9);

    const QJsonArray frames =
        fields::exception(event).value("stacktrace").toObject().value("frames").toArray();
    ASSERT_FALSE(frames.isEmpty());
    const QJsonArray images = event.value("debug_meta").toObject().value("images").toArray();
    ASSERT_FALSE(images.isEmpty());
    const auto imageHolding = [&images](const QJsonValue& frame) {
        const quint64 address =
            frame.toObject().value("instruction_addr").toString().toULongLong(nullptr, 16);
        for (const QJsonValue& value : images) {
            const QJsonObject image = value.toObject();
            const quint64 start = image.value("image_addr").toString().toULongLong(nullptr, 16);
            const quint64 size = static_cast<quint64>(image.value("image_size").toInteger());
            if (address >= start && address < start + size) {
                return image;
            }
        }
        return QJsonObject();
    };
    // The crashing frame (the last) lies in the image the case names, which has a build id.
    const QJsonObject crashingImage = imageHolding(frames.last());
    ASSERT_FALSE(crashingImage.isEmpty())
        << "no image holds "
        << frames.last().toObject().value("instruction_addr").toString().toStdString();
    EXPECT_TRUE(crashingImage.value("code_file").toString().endsWith(c.crashingFile))
        << crashingImage.value("code_file").toString().toStdString();
    // The unwinder gets from there, through libc and Qt where the crash lies in them, to main,
    // without skipping the frame of crash(), which called into them (a walk along frame
    // records skips the caller of a function that keeps no frame record).
    QJsonObject childImage;
    for (const QJsonValue& value : images) {
        if (value.toObject().value("code_file").toString().endsWith("/qm-crash-child")) {
            childImage = value.toObject();
        }
    }
    ASSERT_FALSE(childImage.isEmpty());
    const QStringList functions = childFunctionsOf(frames, childImage);
    EXPECT_THAT(functions, ::testing::IsSupersetOf(
                               {QStringLiteral("main"),
                                QStringLiteral("(anonymous namespace)::crash(char const*)")}))
        << frames.size() << " frames; in the child: " << functions.join(u' ').toStdString();
    const QRegularExpression uuid(QStringLiteral("^[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}$"));
    EXPECT_TRUE(uuid.match(crashingImage.value("debug_id").toString()).hasMatch());
    EXPECT_FALSE(crashingImage.value("code_id").toString().isEmpty());

    // Accepted, so deleted.
    EXPECT_TRUE(flush(2000));
    EXPECT_TRUE(filesIn(cacheDirectory()).isEmpty());
}

// Crashes in our own code, inside Qt and inside libc (abort, and a signal that another thread
// sends while the main thread waits in poll, directly or in Qt's event loop).
// segfault-in-loader: while other threads hold the dynamic loader's locks (inside dlopen and
// dl_iterate_phdr), the report is still written, frames and all, and the child still dies.
INSTANTIATE_TEST_SUITE_P(
    Signal, FatalSignal,
    ::testing::Values(
        SignalCase{"segfault", SIGSEGV, "SIGSEGV", "Segmentation fault at 0x8", "/qm-crash-child"},
        SignalCase{"abort", SIGABRT, "SIGABRT", "Aborted", "/libc.so.6"},
        SignalCase{"segfault-in-qt", SIGSEGV, "SIGSEGV", "Segmentation fault at 0x",
                   "/libQt6Core.so.6"},
        SignalCase{"segfault-in-poll", SIGSEGV, "SIGSEGV", "Segmentation fault", "/libc.so.6"},
        SignalCase{"segfault-in-event-loop", SIGSEGV, "SIGSEGV", "Segmentation fault",
                   "/libc.so.6"},
        SignalCase{"segfault-in-loader", SIGSEGV, "SIGSEGV", "Segmentation fault at 0x8",
                   "/qm-crash-child"}),
    [](const auto& info) { return QString::fromUtf8(info.param.mode).remove(u'-').toStdString(); });

// The unwinder's library, loaded by the handler, also exports the C++ runtime's _Unwind_*
// functions; exceptions must still go through the runtime's own (libgcc_s's, or the sanitizer's
// interceptor in front of it), never through libunwind's.
TEST_F(ReporterTest, ExceptionsStillUnwindThroughLibgcc) {
    startReporter();
    void* unwinder = ::dlopen(QM_LIBUNWIND_SONAME, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(unwinder, nullptr) << "the handler did not load " << QM_LIBUNWIND_SONAME;
    ::dlclose(unwinder);
    void* raise = ::dlsym(RTLD_DEFAULT, "_Unwind_RaiseException");
    Dl_info library{};
    ASSERT_NE(::dladdr(raise, &library), 0);
    EXPECT_THAT(library.dli_fname, ::testing::Not(::testing::HasSubstr("libunwind")));
    EXPECT_THROW(throw std::runtime_error("still caught"), std::runtime_error);
}

TEST_F(ReporterTest, TwoThreadsFaultingAtOnceLeaveOneReport) {
    const ChildEnd end =
        runCrashChild({QStringLiteral("segfault-two-threads"), sink.dsn(), cacheDirectory()});
    ASSERT_TRUE(end.finishedInTime);
    EXPECT_EQ(end.termSignal, SIGSEGV) << "exit code " << end.exitCode;
    EXPECT_EQ(filesIn(cacheDirectory()).size(), 1)
        << filesIn(cacheDirectory()).join(u' ').toStdString();
}

TEST(DebugId, IsTheBuildIdsFirstSixteenBytesAsALittleEndianGuid) {
    const QByteArray buildId = QByteArray::fromHex("00112233445566778899aabbccddeeff01020304");
    EXPECT_EQ(debugIdOf(buildId), QStringLiteral("33221100-5544-7766-8899-aabbccddeeff"));
    EXPECT_EQ(debugIdOf(QByteArray::fromHex("0102")),
              QStringLiteral("00000201-0000-0000-0000-000000000000"));
}

}  // namespace
}  // namespace qm::crash::testing
