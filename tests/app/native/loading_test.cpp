// Where the native library is looked for, in which order, and what the debug text then says.
#include "binding_fixture.h"
#include "native/api/native_errors.h"
#include "native/bridge/library_loader.h"
#include "settings.h"

#include <dlfcn.h>
#include <gmock/gmock.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace qm::native::testing {
namespace {

// Relative paths, the first below the development folder and the two frameworks below the
// executable's folder. They must match what the loader looks for, because place puts the test
// files exactly there.
const QString devFile = QStringLiteral("libnative_lib.so");
const QString primaryFramework = QStringLiteral("native_builder.framework/native_builder");
const QString fallbackFramework = QStringLiteral("native_lib.framework/native_lib");

// Garbage is a file that exists but cannot be loaded. The search treats it differently from Absent
// in the development folder.
enum class Content { Absent, Library, Garbage };

// The dynamic loader's own error for path, exactly as the binding sees it.
QString loaderErrorFor(const QString& path) {
    // expand calls this for all three places in each case, even when the expected text has no
    // matching token. Some of those files do open, and they are closed again so that no extra
    // reference to the library stays behind.
    void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) {
        dlclose(handle);
        return QStringLiteral("<opened>");
    }
    // dlerror describes the latest failure in this thread, so it is read before any other loader
    // call.
    return QString::fromLocal8Bit(dlerror());
}

// Returns void because the ASSERT macros need it. A failed ASSERT leaves this function only, and
// the calling test goes on.
void place(const QString& path, Content content) {
    if (content == Content::Absent) {
        return;
    }
    QDir().mkpath(QFileInfo(path).path());
    if (content == Content::Library) {
        // A link rather than a copy, so the loader reaches the same file as fakeFolder() does.
        ASSERT_TRUE(QFile::link(QDir(fakeFolder()).filePath(devFile), path)) << path.toStdString();
    } else {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a shared library");
    }
}

struct LoadCase {
    const char* name;
    // When false, the development folder is left out of the search altogether. Two such cases
    // still put a good library there, to show that it is ignored.
    bool devLookup;
    Content dev, primary, fallback;
    // The debug text, or the whole LibraryLoadError text when it starts with "error:". $DEV and
    // $EXE stand for the folders, $E(path) for the loader's error for $EXE/path.
    const char* expected;
};

// Turns "error:$E(dev)" into "error:" followed by the loader's real message for the development
// file, so the tests do not fix the wording of the system's loader.
QString expand(QString text, const QString& devDir, const QString& exeDir) {
    text.replace(QStringLiteral("$E(primary)"), loaderErrorFor(exeDir + u'/' + primaryFramework));
    text.replace(QStringLiteral("$E(fallback)"), loaderErrorFor(exeDir + u'/' + fallbackFramework));
    text.replace(QStringLiteral("$E(dev)"), loaderErrorFor(devDir + u'/' + devFile));
    text.replace(QStringLiteral("$DEV"), devDir);
    text.replace(QStringLiteral("$EXE"), exeDir);
    return text;
}

TEST(NativeLibraryLoading, TriesDevelopmentFolderThenBothFrameworksBesideTheExecutable) {
    using enum Content;
    // The texts are compared exactly, including the spaces: the clause about the development file
    // follows without one, the clause about the primary framework has one in front. A missing
    // development file lets the search go on, while a broken one ends it with its own error. A
    // missing or broken primary framework leads on to the fallback, and if that fails too, only
    // the fallback's error is reported.
    const LoadCase cases[] = {
        {"development folder first", true, Library, Library, Library,
         "by open($DEV/libnative_lib.so)"},
        {"primary framework after a missing development file", true, Absent, Library, Library,
         "by open($EXE/native_builder.framework/native_builder)"
         "(after trying $DEV/libnative_lib.so but it does not exist)"},
        {"fallback framework after both misses", true, Absent, Garbage, Library,
         "by open($EXE/native_lib.framework/native_lib)"
         "(after trying $DEV/libnative_lib.so but it does not exist)"
         " (after trying $EXE/native_builder.framework/native_builder but has error "
         "$E(primary))"},
        {"no development lookup, primary framework", false, Library, Library, Absent,
         "by open($EXE/native_builder.framework/native_builder)"},
        {"no development lookup, fallback framework", false, Library, Absent, Library,
         "by open($EXE/native_lib.framework/native_lib)"
         " (after trying $EXE/native_builder.framework/native_builder but has error "
         "$E(primary))"},
        {"nothing anywhere", true, Absent, Absent, Absent, "error:$E(fallback)"},
        {"broken development file stops the search", true, Garbage, Library, Library,
         "error:$E(dev)"},
    };
    for (const LoadCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A new folder for each case, removed at the end of the round, so files placed for one
        // case cannot satisfy the next.
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString devDir = root.filePath(QStringLiteral("dev"));
        const QString exeDir = root.filePath(QStringLiteral("bundle"));
        QDir().mkpath(devDir);
        QDir().mkpath(exeDir);
        place(devDir + u'/' + devFile, testCase.dev);
        place(exeDir + u'/' + primaryFramework, testCase.primary);
        place(exeDir + u'/' + fallbackFramework, testCase.fallback);
        const LibraryLocations where{
            exeDir, testCase.devLookup ? std::optional<QString>(devDir) : std::nullopt};
        // Must come after the place calls: the loader's message depends on whether the file is
        // absent or garbage at this moment.
        QString expected = expand(QString::fromUtf8(testCase.expected), devDir, exeDir);

        // The checks inside run only if opening succeeds. If it throws, they are skipped and the
        // failure is judged below.
        const auto failure = failureOf([&where, &expected] {
            const OpenedLibrary library = openNativeLibrary(where);
            EXPECT_EQ(library.debugText, expected);
            EXPECT_NE(library.lookup("native_builder_free_result"), nullptr);
        });

        if (expected.startsWith(QStringLiteral("error:"))) {
            EXPECT_TRUE(holds<LibraryLoadError>(failure)) << textOf(failure).toStdString();
            // Drops the six characters of "error:" so that the rest is the whole expected message.
            EXPECT_EQ(textOf(failure), expected.mid(6));
        } else {
            EXPECT_EQ(failure, nullptr) << textOf(failure).toStdString();
        }
    }
}

TEST(NativeLibraryLoading, MissingSymbolNamesTheSymbolAndTheLoadersReason) {
    // The executable folder can stay empty because the development folder is tried first and holds
    // a good library.
    const OpenedLibrary library = openNativeLibrary(LibraryLocations{QString(), fakeFolder()});
    const auto failure = failureOf([&library] { library.lookup("no_such_entry_point"); });
    EXPECT_TRUE(holds<SymbolLookupError>(failure));
    // MatchesRegex has to match the whole text, so the middle ".*" takes up whatever the loader
    // puts before its reason, such as the library's path.
    EXPECT_THAT(
        textOf(failure).toStdString(),
        ::testing::MatchesRegex("Failed to lookup symbol 'no_such_entry_point': .*undefined "
                                "symbol: no_such_entry_point"));
}

TEST(NativeLibraryLoading, ProductionPlacesAreTheExecutableFolderAndTheDevelopmentFolder) {
    QTemporaryDir workingDir;
    const QString previousDir = QDir::currentPath();
    // Done before the cases are built, since the second one works out its expected folder from the
    // current directory.
    QDir::setCurrent(workingDir.path());
    const struct {
        const char* name;
        QByteArray variable;
        QString expectedDevDir;
    } cases[] = {
        {"variable set", QByteArrayLiteral("/opt/native"), QStringLiteral("/opt/native")},
        {"variable unset", QByteArray(),
         QDir::current().filePath(QStringLiteral("build/dev-native"))},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // An empty value in the table stands for a variable that is not set at all. The unset call
        // matters in the second round, because the first round has set it.
        if (testCase.variable.isEmpty()) {
            qunsetenv("QM_NATIVE_LIB_DIR");
        } else {
            qputenv("QM_NATIVE_LIB_DIR", testCase.variable);
        }
        // Both rounds run in one process and expect different folders, so the environment has to
        // be read anew at each call.
        const LibraryLocations where = defaultLibraryLocations();
        EXPECT_EQ(where.executableDir, QCoreApplication::applicationDirPath());
        // The setting is a compile-time constant, so a given build checks just one of the two
        // branches.
        if constexpr (settings::devNativeLookup) {
            EXPECT_EQ(where.devDir, std::optional<QString>(testCase.expectedDevDir));
        } else {
            EXPECT_EQ(where.devDir, std::nullopt)
                << "release builds never look at the development folder";
        }
    }
    qunsetenv("QM_NATIVE_LIB_DIR");
    // Goes back before workingDir is destroyed, so the process is not left inside a deleted
    // folder.
    QDir::setCurrent(previousDir);
}

}  // namespace
}  // namespace qm::native::testing
