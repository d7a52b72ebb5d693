// qm-codesign: makes keys, signs bundles and verifies them, for fixtures, the demo and releases.
#include <QString>
#include <QStringList>
#include <cstdio>

#include "codesign/codesign.h"

namespace {

// Scripts can tell a refused or failed operation, 1, from a wrong command line, 2.
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

int usage() {
    std::fputs(
        "usage: qm-codesign keygen <private.pem> <public.pem>\n"
        "       qm-codesign sign <bundle> <private.pem>\n"
        "       qm-codesign verify <bundle> <public.pem>\n"
        "       qm-codesign fingerprint <public.pem>\n"
        "keygen never replaces an existing file.\n",
        stderr);
    return exitUsage;
}

// The text goes through "%s" and not in as the format, so a percent sign in a path prints as it
// is.
void say(const QString& text) {
    std::printf("%s\n", text.toLocal8Bit().constData());
}

int run(const QStringList& args) {
    using namespace qm::codesign;
    // value(0) gives an empty string when there are no arguments, which matches no command and
    // ends in usage().
    const QString command = args.value(0);
    // The size includes the command itself, so 3 means two operands. A known command with the
    // wrong number of them falls through to usage() as well.
    if (command == u"keygen" && args.size() == 3) {
        generateKeyPair(args[1], args[2]);
        // The fingerprint comes from loading the new public key file, which also shows that it can
        // be read back.
        say(QStringLiteral("new key pair, fingerprint %1")
                .arg(PublicKey::load(args[2]).fingerprint()));
        return 0;
    }
    if (command == u"sign" && args.size() == 3) {
        const PublicKey signer = signBundle(args[1], args[2]);
        say(QStringLiteral("%1: signed by %2").arg(args[1], signer.fingerprint()));
        return 0;
    }
    if (command == u"verify" && args.size() == 3) {
        const PublicKey trusted = PublicKey::load(args[2]);
        verifyBundle(args[1], trusted);
        say(QStringLiteral("%1: valid, signed by %2").arg(args[1], trusted.fingerprint()));
        return 0;
    }
    if (command == u"fingerprint" && args.size() == 2) {
        say(PublicKey::load(args[1]).fingerprint());
        return 0;
    }
    return usage();
}

}  // namespace

int main(int argc, char** argv) {
    QStringList args;
    // Skips the program name, so that args[0] is the command.
    for (int i = 1; i < argc; ++i) {
        args << QString::fromLocal8Bit(argv[i]);
    }
    try {
        return run(args);
    } catch (const qm::codesign::SignatureError& error) {
        std::fprintf(stderr, "qm-codesign: %s\n", error.what());
        return exitFailure;
    }
}
