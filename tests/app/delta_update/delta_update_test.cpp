// Updates by ranges against the local release server: every kind of change ends with the new
// build's bundle exactly, reused or fetched; every reason not to use the path falls back with
// nothing kept.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <functional>

#include "codesign/codesign.h"
#include "codesign/verified_copy.h"
#include "crash/breadcrumbs.h"
#include "delta_update/update_or_download.h"
#include "release_format/image_index.h"
#include "update_fixture.h"

namespace qm::delta::testing {
namespace {

using Change = std::function<void(BundleContent&)>;

// Gives a file new bytes without changing its length. The first path.size() + 6 bytes, the room of
// a "<path@141>" marker, are replaced by a marker of the same length for 142. For
// Contents/Resources/r07.dat that is 26 + 6 = 32 bytes. The sum holds for ASCII paths, where
// characters and UTF-8 bytes are equal in number. The path must already be in the bundle, since
// at() throws otherwise; new files are assigned instead.
void rewrite(BundleContent& content, const QString& path) {
    BundleFile& file = content.files.at(path);
    file.content = "<" + path.toUtf8() + "@142>" + file.content.mid(path.size() + 6);
}

// A single changed file keeps the update well below the share at which fetching is refused. It
// must stay above fallbackCases, which copies it during static initialization: within one source
// file, objects are initialized in the order they are defined.
const Change smallChange = [](BundleContent& content) {
    rewrite(content, QStringLiteral("Contents/Resources/r07.dat"));
};

struct DeltaCase {
    const char* name;
    Change change;
    // How many files must have their bytes fetched from the image; changes that need no new bytes
    // expect 0.
    int fetchedFiles;
    // The default of 16 MiB leaves requests unsplit for these small files; only the last case
    // lowers it.
    qint64 largestRequest = 16LL * 1024 * 1024;
};

std::ostream& operator<<(std::ostream& out, const DeltaCase& c) {
    return out << c.name;
}

// Each case edits a copy of build 141 into the new build. Two kinds are mixed on purpose: those
// that bring new bytes, and those that change only names, modes, links or the set of files and so
// must fetch nothing.
const DeltaCase deltaCases[] = {
    {"filesChanged",
     [](BundleContent& content) {
         rewrite(content, QStringLiteral("Contents/Resources/r03.dat"));
         rewrite(content, QStringLiteral("Contents/MacOS/Quillmere"));
     },
     2},
    {"fileAdded",
     [](BundleContent& content) {
         // Assignment through the index operator creates the entry, which rewrite cannot do.
         content.files[QStringLiteral("Contents/Resources/added.dat")] =
             BundleFile{"<Contents/Resources/added.dat> new in 142", 0644};
     },
     1},
    {"fileRemoved",
     [](BundleContent& content) {
         content.files.erase(QStringLiteral("Contents/Resources/r05.dat"));
     },
     0},
    {"renamedIsReused",
     [](BundleContent& content) {
         // The same bytes under a new path. Expecting 0 fetched files means that reuse has to go
         // by content, not by path. The copy comes before the erase, because at() would throw once
         // the old entry is gone.
         content.files[QStringLiteral("Contents/Resources/moved/r04.dat")] =
             content.files.at(QStringLiteral("Contents/Resources/r04.dat"));
         content.files.erase(QStringLiteral("Contents/Resources/r04.dat"));
     },
     0},
    {"modeChanged",
     [](BundleContent& content) {
         // Only the permission bits differ, so the bytes can be reused but the installed file's
         // mode must not be carried over.
         content.files[QStringLiteral("Contents/Resources/r06.dat")].mode = 0755;
     },
     0},
    {"symlinkChanged",
     [](BundleContent& content) {
         content.symlinks[QStringLiteral("Contents/Resources/current")] = QStringLiteral("r01.dat");
     },
     0},
    {"emptyFileAdded",
     [](BundleContent& content) {
         // An empty file has no range to ask for: it has to be created, with its mode, without any
         // request.
         content.files[QStringLiteral("Contents/Resources/empty-too")] =
             BundleFile{QByteArray(), 0600};
     },
     0},
    {"fileLargerThanOneRequest",
     [](BundleContent& content) {
         // The file is 300 KiB, so with requests of at most 64 KiB it has to arrive in several
         // pieces and be joined correctly.
         rewrite(content, QStringLiteral("Contents/Resources/large.bin"));
     },
     1, 64 * 1024},
};

class DeltaKinds : public UpdateFixture, public ::testing::WithParamInterface<DeltaCase> {};

// Installs the unchanged build, publishes the changed one, updates, and compares the result with
// the bundle the image was made from. The comparison covers the tree and verifyBundle covers the
// signature, so a wrongly reused file shows even if the counts are right.
TEST_P(DeltaKinds, EndWithTheNewBundleExactly) {
    BundleContent next = build141();
    GetParam().change(next);
    install(build141());
    const SignedImage image = publish(next, QStringLiteral("Quillmere-142.dmg"));
    DeltaRequest request = requestFor(image);
    request.largestRequest = GetParam().largestRequest;

    const auto outcome = update(request);
    ASSERT_FALSE(outcome.failure) << outcome.failure.text().toStdString();
    const QString assembled = outcome.value->folder + QStringLiteral("/Quillmere.app");
    EXPECT_EQ(treeDifference(stagedBundle(QStringLiteral("Quillmere-142.dmg")), assembled),
              QString());
    EXPECT_NO_THROW(codesign::verifyBundle(assembled, *key));
    EXPECT_EQ(outcome.value->fetchedFiles, GetParam().fetchedFiles);
    // The amount announced to the caller and the amount in the outcome must be the same, since
    // progress is measured against the announced one.
    EXPECT_EQ(neededTold, outcome.value->toFetch);
    // True only for the case with the 64 KiB limit; the 16 MiB default is far above 300 KiB. 300 /
    // 64 is 4.7, so large.bin alone takes 5 requests, and the check expects at least one more to
    // the same image.
    if (GetParam().largestRequest < 300 * 1024) {
        EXPECT_GE(server.requestCount(imageUrlPath(QStringLiteral("Quillmere-142.dmg"))), 1 + 5)
            << "300 KiB in requests of at most 64 KiB";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DeltaKinds, ::testing::ValuesIn(deltaCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A hostile index: signed as published, yet lying about the image.
using IndexLie = std::function<void(ImageIndex&)>;

// One reason to give up the range update. The test expects the failure text to contain the reason,
// so a case that falls back for some other cause does not pass.
struct FallbackCase {
    const char* name;
    // Runs after the old build is installed and the new one published, so it can damage the
    // bundle, the server or the image's description without affecting how they were made.
    std::function<void(UpdateFixture&, SignedImage&)> spoil;
    const char* reason;
    // Most cases need only some valid change; tooMuchToFetch brings its own.
    Change change = smallChange;
};

std::ostream& operator<<(std::ostream& out, const FallbackCase& c) {
    return out << c.name;
}

// Makes a spoiler that reads the published index, lets the given change falsify it and publishes
// the result in its place. The index then still agrees with its signed digest, so the update gets
// past that check and has to find the lie in the content. The change is captured by value because
// the returned function outlives this call.
std::function<void(UpdateFixture&, SignedImage&)> lie(IndexLie change) {
    return [change](UpdateFixture& fixture, SignedImage& image) {
        ImageIndex index = parseImageIndex(fixture.publishedIndex(image), image.size);
        change(index);
        fixture.replaceIndex(image, imageIndexJson(index));
    };
}

// Returns a reference into the index, so that a caller can edit the entry in place. A missing path
// throws: a misspelled name then fails the test instead of leaving the index unaltered.
IndexedFile& fileAt(ImageIndex& index, const char* path) {
    for (IndexedFile& file : index.files) {
        if (file.path == path) {
            return file;
        }
    }
    throw std::runtime_error(std::string("no ") + path);
}

// The cases follow the update's checks from outside to inside: the index itself, how the host
// answers ranges, the amount to fetch, the installed bundle, and at last an index whose entries
// lie. In rangeHoldsOtherBytes the range lies inside the image, so the lie shows only when the
// fetched bytes are hashed.
const FallbackCase fallbackCases[] = {
    {"noIndex", [](UpdateFixture&, SignedImage& image) { image.index.reset(); },
     "publishes no index"},
    {"indexUnlikeItsSignedDigest",
     [](UpdateFixture&, SignedImage& image) {
         // Flips the lowest bit of the first digest byte. The published index stays as it was;
         // only the expected digest is changed, so the two no longer agree.
         image.index->sha256[0] = char(image.index->sha256[0] ^ 1);
     },
     "does not match its signed size and digest"},
    {"hostIgnoresRanges",
     [](UpdateFixture& fixture, SignedImage&) {
         // The server then answers a range request with status 200 and the whole image instead of
         // 206 and a part. Taking that body for the range would put the wrong bytes into the file.
         fixture.server.setImageScenario(QStringLiteral("no-ranges"));
     },
     "status 200"},
    {"multipartAnswer",
     [](UpdateFixture& fixture, SignedImage&) {
         fixture.server.setImageScenario(QStringLiteral("multipart-ranges"));
     },
     "several parts"},
    {"tooMuchToFetch", [](UpdateFixture&, SignedImage&) {}, "more than 60 %",
     [](BundleContent& content) {
         // Changes every file that has content, which leaves almost nothing to reuse. Empty files
         // are skipped because rewrite would give them a marker and so make them non-empty.
         for (auto& [path, file] : content.files) {
             if (!file.content.isEmpty()) {
                 rewrite(content, path);
             }
         }
     }},
    {"installedBundleDoesNotVerify",
     [](UpdateFixture& fixture, SignedImage&) {
         // Signs the installed bundle again with a fresh key pair. The signature fits the files
         // but not the key the update trusts, so the bundle cannot serve as a source of signed
         // files.
         const QString other = fixture.root.filePath(QStringLiteral("other.key.pem"));
         codesign::generateKeyPair(other, fixture.root.filePath(QStringLiteral("other.pub.pem")));
         codesign::signBundle(fixture.installedBundle(), other);
     },
     "installed bundle does not verify"},
    {"offsetOutsideTheImage", lie([](ImageIndex& index) {
         // The range starts 4096 bytes past the end of the image, so no part of it exists.
         fileAt(index, "Contents/Resources/r07.dat").data.offset = index.imageSize + 4096;
     }),
     "outside the image"},
    {"sizeFarBeyondTheImage", lie([](ImageIndex& index) {
         // One TiB from a valid offset: the start is inside the image and only the end gives the
         // lie away. The LL suffix is needed because 1 << 40 does not fit an int.
         fileAt(index, "Contents/Resources/r07.dat").data.size = 1LL << 40;
     }),
     "outside the image"},
    {"overlappingRanges", lie([](ImageIndex& index) {
         // Both entries now start at the same byte, so two different files claim the same part of
         // the image.
         fileAt(index, "Contents/Resources/r07.dat").data.offset =
             fileAt(index, "Contents/Resources/r08.dat").data.offset;
     }),
     "overlap"},
    {"digestUnlikeTheSignature", lie([](ImageIndex& index) {
         // 64 characters of valid hex have the form of a SHA-256 digest, so the entry is refused
         // for not matching the signature's list and not for being malformed.
         fileAt(index, "Contents/Resources/r07.dat").data.sha256 = std::string(64, 'a');
     }),
     "does not list"},
    {"rangeHoldsOtherBytes",
     lie([](ImageIndex& index) { fileAt(index, "Contents/Resources/r07.dat").data.offset = 0; }),
     "do not hash to its signed digest"},
};

class Fallbacks : public UpdateFixture, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(Fallbacks, SayWhyAndKeepNothing) {
    BundleContent next = build141();
    GetParam().change(next);
    install(build141());
    SignedImage image = publish(next, QStringLiteral("Quillmere-142.dmg"));
    // Must come before requestFor, which is given the spoiled image below.
    GetParam().spoil(*this, image);

    const auto outcome = update(requestFor(image));
    ASSERT_TRUE(outcome.failure.is<DeltaFallback>()) << outcome.failure.text().toStdString();
    EXPECT_TRUE(outcome.failure.text().contains(QLatin1String(GetParam().reason)))
        << outcome.failure.text().toStdString();
    // Files may already have been reused or fetched when a late check fails, such as the digest of
    // a range; even then the folder has to be gone.
    EXPECT_FALSE(QFileInfo::exists(assemblyFolder())) << "no byte is kept";
}

INSTANTIATE_TEST_SUITE_P(Cases, Fallbacks, ::testing::ValuesIn(fallbackCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An installed file that is no longer what its signature says is fetched, never reused, and
// never blocks the update.
struct LocalChange {
    const char* name;
    // Takes the path as encoded bytes because unlink, symlink and mkfifo want C strings. It
    // returns void so that the ASSERT macros can be used inside; a failed one ends only this
    // function, not the test that called it.
    std::function<void(const QByteArray& path)> apply;
};

std::ostream& operator<<(std::ostream& out, const LocalChange& c) {
    return out << c.name;
}

const LocalChange localChanges[] = {
    {"modifiedInPlace",
     [](const QByteArray& path) {
         // Overwrites 12 bytes from offset 100 and leaves the rest, so the file still looks like
         // the old one by name and type and only its digest differs.
         QFile file(QString::fromUtf8(path));
         ASSERT_TRUE(file.open(QIODevice::ReadWrite));
         file.seek(100);
         file.write("local change");
     }},
    {"replacedBySymlink",
     [](const QByteArray& path) {
         // The target is relative, so the link leads to a real file in the same folder. Opening
         // the path would succeed and give the bytes of r00.dat.
         ASSERT_EQ(::unlink(path.constData()), 0);
         ASSERT_EQ(::symlink("r00.dat", path.constData()), 0);
     }},
    {"replacedByFifo",
     [](const QByteArray& path) {
         // Opening a FIFO for reading normally blocks until a writer appears, and none does here:
         // code that simply opened the path would hang the update.
         ASSERT_EQ(::unlink(path.constData()), 0);
         ASSERT_EQ(::mkfifo(path.constData(), 0644), 0);
     }},
};

class LocallyChanged : public UpdateFixture, public ::testing::WithParamInterface<LocalChange> {};

// r03.dat is the same in both builds, so it would normally be reused; the local change is the only
// reason to fetch it.
TEST_P(LocallyChanged, IsFetchedNotReused) {
    BundleContent next = build141();
    smallChange(next);
    install(build141());
    GetParam().apply(
        QFile::encodeName(installedBundle() + QStringLiteral("/Contents/Resources/r03.dat")));
    const SignedImage image = publish(next, QStringLiteral("Quillmere-142.dmg"));

    const auto outcome = update(requestFor(image));
    ASSERT_FALSE(outcome.failure) << outcome.failure.text().toStdString();
    // One file for the new build's change and one for the local change, 1 + 1 = 2. A count of 1
    // would mean that the altered r03.dat had been accepted.
    EXPECT_EQ(outcome.value->fetchedFiles, 2) << "r07 changed, r03 not as signed";
    EXPECT_EQ(treeDifference(stagedBundle(QStringLiteral("Quillmere-142.dmg")),
                             outcome.value->folder + QStringLiteral("/Quillmere.app")),
              QString());
}

INSTANTIATE_TEST_SUITE_P(Cases, LocallyChanged, ::testing::ValuesIn(localChanges),
                         [](const auto& info) { return std::string(info.param.name); });

// An installed folder replaced by a link to a copy of itself (elsewhere, perhaps on a mount
// that hangs) is never entered: none of its files is reused through the link.
TEST_F(UpdateFixture, AFolderLinkedElsewhereIsNeverEntered) {
    BundleContent next = build141();
    smallChange(next);
    install(build141());
    const QString resources = installedBundle() + QStringLiteral("/Contents/Resources");
    const QString elsewhere = installedBundle() + QStringLiteral("-resources-elsewhere");
    // The real folder is moved and then linked from its old place, so every path below it still
    // resolves to correct bytes. Digests alone cannot tell the difference; the link itself has to
    // be noticed.
    ASSERT_TRUE(QDir().rename(resources, elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, resources));
    const SignedImage image = publish(next, QStringLiteral("Quillmere-142.dmg"));

    const auto outcome = update(requestFor(image));

    // Both endings are accepted: a fallback, or an update that fetched what lay behind the link.
    // The limit of 2 leaves room for files outside Contents/Resources.
    if (outcome.failure) {
        EXPECT_TRUE(outcome.failure.is<DeltaFallback>()) << outcome.failure.text().toStdString();
    } else {
        EXPECT_LE(outcome.value->reusedFiles, 2) << "files were reused through the link";
    }
}

TEST_F(UpdateFixture, CutInTheMiddleOfARangeIsResumed) {
    BundleContent next = build141();
    rewrite(next, QStringLiteral("Contents/Resources/large.bin"));
    install(build141());
    const SignedImage image = publish(next, QStringLiteral("Quillmere-142.dmg"));
    ImageIndex index = parseImageIndex(publishedIndex(image), image.size);
    // Places the cut 100 KiB into the 300 KiB of large.bin, so a third of the range has arrived
    // when the connection ends. The offset comes from the published index because it depends on
    // how the image was laid out.
    const qint64 cut = fileAt(index, "Contents/Resources/large.bin").data.offset + 100 * 1024;
    server.addImageCut(cut);

    const auto outcome = update(requestFor(image));
    ASSERT_FALSE(outcome.failure) << outcome.failure.text().toStdString();
    // Compared before the requests are examined: a resume that repeated or skipped bytes at the
    // cut would show up here.
    EXPECT_EQ(treeDifference(stagedBundle(QStringLiteral("Quillmere-142.dmg")),
                             outcome.value->folder + QStringLiteral("/Quillmere.app")),
              QString());
    bool resumedAtTheCut = false;
    for (const auto& request : server.requests(imageUrlPath(QStringLiteral("Quillmere-142.dmg")))) {
        // The dash after the number matters: without it, a cut at 1234 would also match a request
        // starting at 12345. If-Range makes the server send the part only if the image is still
        // the same one, so pieces of two images are never joined.
        resumedAtTheCut |=
            request.header("Range").startsWith("bytes=" + QByteArray::number(cut) + '-') &&
            !request.header("If-Range").isEmpty();
    }
    EXPECT_TRUE(resumedAtTheCut) << "asked again from the cut, with the image's validator";
}

// Several files fetched at once, one of them cut half-way: the cut range is resumed on its own
// lane while the others go on.
TEST_F(UpdateFixture, CutInOneOfSeveralParallelRangesIsResumed) {
    BundleContent next = build141();
    // Five files in different places of the bundle, so that there are several separate ranges to
    // fetch. Only large.bin is cut.
    for (const char* path :
         {"Contents/MacOS/Quillmere", "Contents/Resources/r03.dat", "Contents/Resources/r10.dat",
          "Contents/Resources/r17.dat", "Contents/Resources/large.bin"}) {
        rewrite(next, QString::fromLatin1(path));
    }
    install(build141());
    const SignedImage image = publish(next, QStringLiteral("Quillmere-142.dmg"));
    ImageIndex index = parseImageIndex(publishedIndex(image), image.size);
    const qint64 cut = fileAt(index, "Contents/Resources/large.bin").data.offset + 100 * 1024;
    server.addImageCut(cut);

    const auto outcome = update(requestFor(image));
    ASSERT_FALSE(outcome.failure) << outcome.failure.text().toStdString();
    // All five count once each; the resumed range does not count as a further file.
    EXPECT_EQ(outcome.value->fetchedFiles, 5);
    EXPECT_EQ(treeDifference(stagedBundle(QStringLiteral("Quillmere-142.dmg")),
                             outcome.value->folder + QStringLiteral("/Quillmere.app")),
              QString());
    bool resumedAtTheCut = false;
    for (const auto& request : server.requests(imageUrlPath(QStringLiteral("Quillmere-142.dmg")))) {
        resumedAtTheCut |=
            request.header("Range").startsWith("bytes=" + QByteArray::number(cut) + '-');
    }
    EXPECT_TRUE(resumedAtTheCut);
}

// A mirror that holds the update up ends it in the fallback within a bounded time, with nothing
// kept: it never finishes the handshake, trickles an answer, or is slower than the time given.
struct SlowMirrorCase {
    const char* name;
    // Receives the request already built and adjusts it. A case that edits the image must also
    // copy it into request.image, because the request does not follow later changes to the image.
    std::function<void(UpdateFixture&, SignedImage&, DeltaRequest&, quint16 silentPort)> arrange;
    const char* reason;
};

std::ostream& operator<<(std::ostream& out, const SlowMirrorCase& c) {
    return out << c.name;
}

QString silentHttps(quint16 port, const QString& path) {
    return QStringLiteral("https://127.0.0.1:%1%2").arg(port).arg(path);
}

const SlowMirrorCase slowMirrorCases[] = {
    {"imageHandshakeNeverCompletes",
     [](UpdateFixture& f, SignedImage& image, DeltaRequest& request, quint16 silent) {
         image.url = silentHttps(silent, f.imageUrlPath(QStringLiteral("Quillmere-142.dmg")));
         request.image = image;
         // Shortened so that the test does not wait for the normal timeout. The limit has to cover
         // the TLS handshake too, since the TCP connection itself is made at once.
         request.options.connectTimeout = std::chrono::milliseconds(300);
     },
     "(connect timeout)"},
    {"indexHandshakeNeverCompletes",
     [](UpdateFixture&, SignedImage& image, DeltaRequest& request, quint16 silent) {
         // Only the index is on the silent server; the image keeps its working address, so the
         // update must give up before it asks for any range.
         image.index->url = silentHttps(silent, QStringLiteral("/images/Quillmere-142.dmg.index"));
         request.image = image;
         request.options.connectTimeout = std::chrono::milliseconds(300);
     },
     "(connect timeout)"},
    {"trickledRange",
     [](UpdateFixture& f, SignedImage&, DeltaRequest& request, quint16) {
         // Data keeps coming, so a timeout on silence would never end this transfer; the minimum
         // rate has to.
         f.server.setTrickle(f.imageUrlPath(QStringLiteral("Quillmere-142.dmg")), 1, 100);
         request.minimumRate = MinimumRate{64 * 1024, std::chrono::milliseconds(600)};
     },
     "too slow"},
    {"trickledIndex",
     [](UpdateFixture& f, SignedImage&, DeltaRequest& request, quint16) {
         f.server.setTrickle(f.imageUrlPath(QStringLiteral("Quillmere-142.dmg.index")), 1, 100);
         request.minimumRate = MinimumRate{64 * 1024, std::chrono::milliseconds(600)};
     },
     "too slow"},
    {"steadyButSlowerThanTheTimeGiven",
     [](UpdateFixture& f, SignedImage&, DeltaRequest& request, quint16) {
         // 16 KiB every 50 ms is about 320 KiB a second, so the 300 KiB of large.bin need nearly a
         // second. That is fast enough for the minimum rate, and the limit of 300 ms is what ends
         // the update.
         f.server.setTrickle(f.imageUrlPath(QStringLiteral("Quillmere-142.dmg")), 16 * 1024, 50);
         request.minimumRate = MinimumRate{64 * 1024, std::chrono::milliseconds(600)};
         request.timeLimit = std::chrono::milliseconds(300);
     },
     "did not finish in the time it was given"},
};

class SlowMirrors : public UpdateFixture, public ::testing::WithParamInterface<SlowMirrorCase> {};

TEST_P(SlowMirrors, EndInTheFallbackWithNothingKept) {
    QTcpServer silent;  // accepts connections and never says a word
    // Port 0 lets the system pick a free port, which is why the number is read from serverPort()
    // only after listening.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    BundleContent next = build141();
    // A large file gives the slow cases enough to transfer; a small one could be complete before
    // any limit was reached.
    rewrite(next, QStringLiteral("Contents/Resources/large.bin"));
    install(build141());
    SignedImage image = publish(next, QStringLiteral("Quillmere-142.dmg"));
    DeltaRequest request = requestFor(image);
    // Runs last, on a finished request, so its timeouts and addresses replace those set by
    // requestFor.
    GetParam().arrange(*this, image, request, silent.serverPort());

    const auto outcome = update(request);
    ASSERT_TRUE(outcome.failure.is<DeltaFallback>()) << outcome.failure.text().toStdString();
    EXPECT_TRUE(outcome.failure.text().contains(QLatin1String(GetParam().reason)))
        << outcome.failure.text().toStdString();
    EXPECT_FALSE(QFileInfo::exists(assemblyFolder())) << "no byte is kept";
}

INSTANTIATE_TEST_SUITE_P(Cases, SlowMirrors, ::testing::ValuesIn(slowMirrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The download step: the update replaces the image download; its fallback downloads the image.
class DownloadStep : public UpdateFixture {
public:
    // applicationsDir: where the update may be staged; empty, in the download folder.
    test::Failure run(const SignedImage& image, const QString& applicationsDir = {}) {
        // Offers the range update with the fixture's bundle and key. The same choice is used
        // whether the update succeeds or falls back, so each test decides that through the server
        // and the image.
        UpdateChoice choice{
            .deltaUpdates = true,
            .installedBundle = installedBundle(),
            .trustedKey = [this] { return *key; },
            .options = {},
            .resume = ResumeOptions{3, std::chrono::milliseconds(10), 64 * 1024},
            .applicationsDir = applicationsDir,
        };
        const auto onProgress = [this](qint64 received, qint64 total) {
            reports << std::pair{received, total};
        };
        const auto onNeeded = [this](qint64 needed, qint64) { neededTold = needed; };
        // Called only when an update was put together, so assembledAt stays empty after a
        // fallback. Keeping staged in the fixture holds a reference to the staging folder, which
        // would otherwise be removed before the test could look at it.
        const auto onAssembled = [this](const AssembledUpdate& update) {
            assembledAt = update.folder;
            staged = update.staged;
        };
        // The returned failure tests false on success, both for an assembled update and for a
        // fallback that downloaded the image.
        return test::failureOf(downloadOrUpdate(image.url, savePath(), onProgress, {}, onNeeded,
                                                image, choice, onAssembled));
    }
    QString savePath() const { return root.filePath(QStringLiteral("download/Quillmere-142.dmg")); }

    QList<std::pair<qint64, qint64>> reports;
    QString assembledAt;
    std::optional<transaction::StagedAssembly> staged;
};

// Where the user may write the applications folder, the update is put together in a staging
// folder there, with the digest of every file it wrote, so that the install swaps it in as it is.
TEST_F(DownloadStep, AnUpdateIsAssembledInAStagingFolderOfTheApplicationsFolder) {
    BundleContent next = build141();
    smallChange(next);
    install(build141());
    const SignedImage image = publish(next, QStringLiteral("Quillmere-142.dmg"));
    // The folder that holds the installed bundle plays the part of the applications folder.
    const QString applications = QFileInfo(installedBundle()).path();

    const test::Failure failure = run(image, applications);
    ASSERT_FALSE(failure) << failure.text().toStdString();
    ASSERT_TRUE(staged.has_value());
    EXPECT_TRUE(assembledAt.startsWith(applications + u'/' +
                                       QString::fromLatin1(transaction::stagingPrefix)))
        << assembledAt.toStdString();
    const QString bundle = assembledAt + QStringLiteral("/Quillmere.app");
    EXPECT_NO_THROW(codesign::verifyBundle(bundle, *key));
    // Checks the bundle a second way, through the open staging folder and the digests noted while
    // writing. Those digests must cover the files well enough for the install to rely on them.
    EXPECT_NO_THROW(codesign::verifyAssembledBundle(staged->staging->fd(), "Quillmere.app", bundle,
                                                    *key, staged->writtenDigests));
    // Nothing was put into the download folder.
    EXPECT_TRUE(QDir(QFileInfo(savePath()).path())
                    .entryList({QStringLiteral("update-*")}, QDir::AllEntries)
                    .isEmpty());

    // The staging folder goes with the last reference to it.
    staged.reset();
    EXPECT_FALSE(QFileInfo::exists(assembledAt));
}

TEST_F(DownloadStep, AnAssembledUpdateEndsWithOneFullReportAndNoImage) {
    BundleContent next = build141();
    smallChange(next);
    install(build141());
    const SignedImage image = publish(next, QStringLiteral("Quillmere-142.dmg"));

    const test::Failure failure = run(image);
    ASSERT_FALSE(failure) << failure.text().toStdString();
    ASSERT_FALSE(assembledAt.isEmpty());
    ASSERT_FALSE(reports.isEmpty());
    // Progress has to end at full, measured against the bytes the update needs and not against the
    // size of the image.
    EXPECT_EQ(reports.last(), (std::pair{neededTold, neededTold}));
    // A second full report would tell the caller twice that the download was complete.
    EXPECT_EQ(reports.count(reports.last()), 1);
    // One small changed file must cost less than a tenth of the image, or the range update would
    // not be worth its checks.
    EXPECT_LT(neededTold, image.size / 10);
    EXPECT_FALSE(QFileInfo::exists(savePath()));
    EXPECT_TRUE(trail.newBreadcrumbs().contains(breadcrumbs::updateAssembledAt(assembledAt)));
}

TEST_F(DownloadStep, AFallbackDownloadsTheWholeImageOnceAndSaysWhy) {
    BundleContent next = build141();
    smallChange(next);
    install(build141());
    const SignedImage image = publish(next, QStringLiteral("Quillmere-142.dmg"));
    // Set after publishing, so the index is in order and the update gets as far as its first range
    // before it falls back.
    server.setImageScenario(QStringLiteral("no-ranges"));

    const test::Failure failure = run(image);
    ASSERT_FALSE(failure) << failure.text().toStdString();
    EXPECT_TRUE(assembledAt.isEmpty());
    QFile downloaded(savePath());
    ASSERT_TRUE(downloaded.open(QIODevice::ReadOnly));
    // The downloaded file is compared with the digest from the signed description, so a file still
    // holding parts from the failed update would not pass.
    EXPECT_EQ(QCryptographicHash::hash(downloaded.readAll(), QCryptographicHash::Sha256),
              image.sha256);
    const QStringList trailNow = trail.newBreadcrumbs();
    const auto fallbacks = std::count_if(trailNow.begin(), trailNow.end(), [](const QString& text) {
        // With an empty reason updateFallback yields the fixed beginning of the text, so
        // breadcrumbs are recognized whatever reason follows.
        return text.startsWith(breadcrumbs::updateFallback(QString()));
    });
    EXPECT_EQ(fallbacks, 1);
    EXPECT_TRUE(std::any_of(trailNow.begin(), trailNow.end(), [](const QString& text) {
        return text.startsWith(breadcrumbs::updateFallback(QString())) &&
               text.contains(QLatin1String("status 200"));
    }));
}

}  // namespace
}  // namespace qm::delta::testing
