// qm-release: publishes a signed release folder for a static host, and checks one.
#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>
#include <cstdio>
#include <exception>

#include "base/errors.h"
#include "publish.h"
#include "verify.h"

namespace {

// Scripts can tell a refused release from a mistyped command by these values, which the usage text
// also lists.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

const char* const kUsageText =
    "Usage:\n"
    "  qm-release publish --key release.pem --version VERSION --build BUILD\n"
    "                     --base-url https://HOST/PATH --image macIntel=PATH.dmg\n"
    "                     [--image macM1=PATH.dmg] [--expires-in 30d] [--installer BUNDLE]\n"
    "                     [--issued 2026-12-16T10:00:00Z] [--no-index] --out FOLDER\n"
    "      Writes FOLDER/dev=false, the manifest signed with the key, and each image under\n"
    "      FOLDER/images/Quillmere-VERSION-BUILD-KEY.dmg, reachable at\n"
    "      BASE-URL/images/... once FOLDER is uploaded, with its index beside it (.index: where\n"
    "      each file of the signed bundle lies in the image, for updates by byte range).\n"
    "      BUILD must be the CFBundleVersion of the application in every image, whose bundle\n"
    "      must be signed with the key and unchanged since; with --installer, the key must be\n"
    "      the one that signed that installer bundle. --expires-in takes s, m, h or d (default\n"
    "      30d), counted from --issued (default now). --no-index writes no index: updates then\n"
    "      download the whole image.\n"
    "  qm-release verify FOLDER release.pub.pem\n"
    "      Checks a published folder as the installer would: signature, expiry, every image's\n"
    "      size and SHA-256, and every index against its image and the bundle's signature.\n"
    "Exit status: 0 done, 1 refused or failed, 2 wrong usage.\n";

// Derives from qm::Error but has its own handler in main(), which adds the usage text and returns
// kUsage instead of kFailed.
class UsageError : public qm::Error {
public:
    using Error::Error;
};

void print(FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
}

// Turns the arguments after "publish" into options, checking only their form; whether image keys,
// paths and the URL are acceptable is decided in publish(). Options may come in any order, and one
// given again replaces the earlier value, except --image, which adds an entry per key.
qm::release::PublishOptions publishOptions(const QStringList& args) {
    qm::release::PublishOptions options;
    // Tracked apart from the number because 0 is an accepted build and so cannot stand for a
    // missing option.
    bool haveBuild = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& flag = args[i];
        // Handled before the check for a following value, since this flag takes none and may be
        // the last argument.
        if (flag == QStringLiteral("--no-index")) {
            options.writeIndex = false;
            continue;
        }
        if (i + 1 >= args.size()) {
            throw UsageError(QStringLiteral("%1 needs a value").arg(flag));
        }
        // Steps past the value as well, so the loop's own increment lands on the next flag.
        const QString value = args[++i];
        if (flag == QStringLiteral("--key")) {
            options.keyPath = value;
        } else if (flag == QStringLiteral("--version")) {
            options.version = value;
        } else if (flag == QStringLiteral("--build")) {
            bool ok = false;
            options.build = value.toLongLong(&ok);
            // toLongLong fails on trailing text and on overflow, so "12a" is refused along with
            // negative numbers.
            if (!ok || options.build < 0) {
                throw UsageError(
                    QStringLiteral("--build must be a decimal number, not \"%1\"").arg(value));
            }
            haveBuild = true;
        } else if (flag == QStringLiteral("--base-url")) {
            options.baseUrl = value;
        } else if (flag == QStringLiteral("--image")) {
            // Splits at the first equals sign, so the path may contain more: "macIntel=a=b.dmg"
            // gives the key "macIntel" and the path "a=b.dmg". A missing sign gives -1 and an
            // empty key gives 0, and both are refused.
            const qsizetype equals = value.indexOf(u'=');
            if (equals <= 0) {
                throw UsageError(QStringLiteral("--image takes KEY=PATH, not \"%1\"").arg(value));
            }
            const QString key = value.left(equals);
            // Without this check the second path would silently replace the first.
            if (options.images.contains(key)) {
                throw UsageError(QStringLiteral("--image %1 given twice").arg(key));
            }
            options.images.insert(key, value.mid(equals + 1));
        } else if (flag == QStringLiteral("--expires-in")) {
            const auto seconds = qm::release::parseDuration(value);
            if (!seconds) {
                throw UsageError(
                    QStringLiteral("--expires-in takes a count with s, m, h or d, not \"%1\"")
                        .arg(value));
            }
            options.expiresInSeconds = *seconds;
        } else if (flag == QStringLiteral("--issued")) {
            options.now = QDateTime::fromString(value, Qt::ISODate);
            // A time without a zone parses as local time, and the issue time would then depend on
            // the machine. "2026-12-16T10:00:00" is refused, while the same text ending in "Z" is
            // accepted.
            if (!options.now.isValid() || options.now.timeSpec() == Qt::LocalTime) {
                throw UsageError(
                    QStringLiteral("--issued takes an ISO 8601 time with a zone, not \"%1\"")
                        .arg(value));
            }
        } else if (flag == QStringLiteral("--out")) {
            options.outDir = value;
        } else if (flag == QStringLiteral("--installer")) {
            options.installerBundle = value;
        } else {
            throw UsageError(QStringLiteral("unknown option %1").arg(flag));
        }
    }
    // Images are not required here; publish() refuses an empty set itself, and that counts as a
    // failure, not as wrong usage.
    if (options.keyPath.isEmpty() || options.version.isEmpty() || !haveBuild ||
        options.baseUrl.isEmpty() || options.outDir.isEmpty()) {
        throw UsageError(
            QStringLiteral("publish needs --key, --version, --build, --base-url and --out"));
    }
    return options;
}

int run(const QStringList& args) {
    // Asking for help succeeds and prints to stdout; giving no arguments prints the same text to
    // stderr and returns kUsage.
    if (args.isEmpty() || args[0] == QStringLiteral("--help") || args[0] == QStringLiteral("-h")) {
        std::fputs(kUsageText, args.isEmpty() ? stderr : stdout);
        return args.isEmpty() ? kUsage : kOk;
    }
    const QString command = args[0];
    if (command == QStringLiteral("publish")) {
        // publish() finishes before the loop prints its first line, so a publication that throws
        // prints no partial report to stdout.
        for (const QString& line : qm::release::publish(publishOptions(args.mid(1)))) {
            print(stdout, line);
        }
        return kOk;
    }
    if (command == QStringLiteral("verify")) {
        // The count includes the command itself: "verify", the folder and the key file.
        if (args.size() != 3) {
            throw UsageError(QStringLiteral("verify takes FOLDER and PUBLIC-KEY.pem"));
        }
        for (const QString& line : qm::release::verifyPublished(args[1], args[2])) {
            print(stdout, line);
        }
        // Reached only when verifyPublished() has returned without throwing.
        print(stdout, QStringLiteral("The release in %1 is sound.").arg(args[1]));
        return kOk;
    }
    throw UsageError(QStringLiteral("unknown command \"%1\"").arg(command));
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    try {
        // QCoreApplication must exist before arguments() is called; mid(1) drops the program's
        // name.
        return run(app.arguments().mid(1));
    } catch (const UsageError& error) {
        // This handler has to precede the one for std::exception, which would otherwise take usage
        // errors too and return kFailed.
        print(stderr, QStringLiteral("qm-release: ") + error.text());
        std::fputs(kUsageText, stderr);
        return kUsage;
    } catch (const std::exception& error) {
        print(stderr, QStringLiteral("qm-release: ") + QString::fromUtf8(error.what()));
        return kFailed;
    }
}
