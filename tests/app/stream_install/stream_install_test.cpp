// The streamed install as the download step runs it: a fresh install or an update written into a
// staging folder of the applications folder with no image stored; a file or an index that does
// not match the signature downloads the image for the attach path instead; the mirror's and the
// disk's failures end the step as a download's would, with nothing left behind.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QThread>
#include <algorithm>
#include <functional>

#include "codesign/codesign.h"
#include "codesign/verified_copy.h"
#include "crash/breadcrumbs.h"
#include "release_format/image_index.h"
#include "stream_install/stream_or_download.h"
#include "update_fixture.h"

namespace qm::delta::testing {
namespace {

const QString imageName = QStringLiteral("Quillmere-142.dmg");

void rewrite(BundleContent& content, const QString& path) {
    BundleFile& file = content.files.at(path);
    file.content = "<" + path.toUtf8() + "@142>" + file.content.mid(path.size() + 6);
}

IndexedFile& fileAt(ImageIndex& index, const char* path) {
    for (IndexedFile& file : index.files) {
        if (file.path == path) {
            return file;
        }
    }
    throw std::runtime_error(std::string("no ") + path);
}

class StreamStep : public UpdateFixture {
public:
    test::Failure run(const SignedImage& image, bool deltaUpdates = false) {
        UpdateChoice choice{
            .deltaUpdates = deltaUpdates,
            .installedBundle = installedBundle(),
            .trustedKey = [this] { return *key; },
            .options = options,
            .resume = ResumeOptions{3, std::chrono::milliseconds(10), 64 * 1024},
            .applicationsDir = applications(),
        };
        const auto onProgress = [this](qint64 received, qint64 total) {
            if (reports.isEmpty() && onFirstReport) {
                onFirstReport();
            }
            reports << std::pair{received, total};
        };
        const auto onNeeded = [this](qint64 needed, qint64) { neededTold = needed; };
        const std::function<void(const AssembledUpdate&)> onAssembled =
            [this](const AssembledUpdate& update) { assembled = update; };
        const DownloadProgress progress = onProgress;
        const DownloadResuming onResuming;
        const UpdateNeeded needed = onNeeded;
        const QString url = image.url;
        const QString path = savePath();
        const std::optional<SignedImage> signedImage = image;
        return test::failureOf(stream::streamOrDownload(url, path, progress, onResuming, needed,
                                                        signedImage, choice, true, onAssembled));
    }
    QString applications() const { return root.filePath(QStringLiteral("Applications")); }
    QString savePath() const { return root.filePath(QStringLiteral("download/") + imageName); }
    QStringList applicationsEntries() const {
        return QDir(applications())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    qsizetype imageRequests() const { return server.requests(imageUrlPath(imageName)).size(); }
    qsizetype breadcrumbsStartingWith(const QString& start) {
        const QStringList now = trail.newBreadcrumbs();
        return std::count_if(now.begin(), now.end(),
                             [&](const QString& text) { return text.startsWith(start); });
    }
    // The downloaded image is the published one.
    bool imageDownloaded(const SignedImage& image) const {
        QFile downloaded(savePath());
        return downloaded.open(QIODevice::ReadOnly) &&
               QCryptographicHash::hash(downloaded.readAll(), QCryptographicHash::Sha256) ==
                   image.sha256;
    }

    RequestOptions options;
    std::function<void()> onFirstReport;
    QList<std::pair<qint64, qint64>> reports;
    std::optional<AssembledUpdate> assembled;
};

TEST_F(StreamStep, AFreshInstallIsStreamedIntoAStagingFolderWithNoImageStored) {
    const SignedImage image = publish(build141(), imageName);

    const test::Failure failure = run(image);
    ASSERT_FALSE(failure) << failure.text().toStdString();
    ASSERT_TRUE(assembled && assembled->staged);
    EXPECT_TRUE(assembled->folder.startsWith(applications() + u'/' +
                                             QString::fromLatin1(transaction::stagingPrefix)))
        << assembled->folder.toStdString();
    const QString bundle = assembled->folder + QStringLiteral("/Quillmere.app");
    EXPECT_EQ(treeDifference(stagedBundle(imageName), bundle), QString());
    EXPECT_NO_THROW(codesign::verifyAssembledBundle(assembled->staged->staging->fd(),
                                                    "Quillmere.app", bundle, *key,
                                                    assembled->staged->writtenDigests));
    EXPECT_EQ(assembled->reusedFiles, 0);
    EXPECT_FALSE(QFileInfo::exists(savePath())) << "no image is stored";
    // The files come by a few large requests (four, two at a time, and the signature's range),
    // not one request a file.
    EXPECT_LE(imageRequests(), 5);
    // What a fresh install streams is the image: its progress tells no update's share.
    EXPECT_EQ(neededTold, -1);
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last(), (std::pair{assembled->toFetch, assembled->toFetch}));
    EXPECT_EQ(reports.count(reports.last()), 1);
    EXPECT_GT(assembled->toFetch, image.size / 2);
    const QStringList crumbs = trail.newBreadcrumbs();
    EXPECT_TRUE(crumbs.contains(breadcrumbs::imageStreamedInto(assembled->folder)));
}

TEST_F(StreamStep, AnUpdateReusesTheInstalledFilesAndStreamsTheRest) {
    BundleContent next = build141();
    rewrite(next, QStringLiteral("Contents/Resources/r07.dat"));
    install(build141());
    const SignedImage image = publish(next, imageName);

    const test::Failure failure = run(image, true);
    ASSERT_FALSE(failure) << failure.text().toStdString();
    ASSERT_TRUE(assembled && assembled->staged);
    EXPECT_EQ(treeDifference(stagedBundle(imageName),
                             assembled->folder + QStringLiteral("/Quillmere.app")),
              QString());
    EXPECT_GT(assembled->reusedFiles, 10);
    EXPECT_EQ(assembled->fetchedFiles, 1);
    EXPECT_LT(neededTold, image.size / 10);
}

// Whatever share of the image an update needs, it is streamed, never downloaded as an image.
TEST_F(StreamStep, AnUpdateThatChangesEveryFileIsStreamedWhole) {
    BundleContent next = build141();
    for (auto& [path, file] : next.files) {
        if (!file.content.isEmpty()) {
            rewrite(next, path);
        }
    }
    install(build141());
    const SignedImage image = publish(next, imageName);

    const test::Failure failure = run(image, true);
    ASSERT_FALSE(failure) << failure.text().toStdString();
    ASSERT_TRUE(assembled);
    EXPECT_EQ(treeDifference(stagedBundle(imageName),
                             assembled->folder + QStringLiteral("/Quillmere.app")),
              QString());
    EXPECT_FALSE(QFileInfo::exists(savePath()));
    EXPECT_EQ(breadcrumbsStartingWith(breadcrumbs::streamFallback(QString())), 0);
}

TEST_F(StreamStep, ACutIsResumedFromTheFirstMissingByte) {
    const SignedImage image = publish(build141(), imageName);
    ImageIndex index = parseImageIndex(publishedIndex(image), image.size);
    const qint64 cut = fileAt(index, "Contents/Resources/large.bin").data.offset + 100 * 1024;
    server.addImageCut(cut);

    const test::Failure failure = run(image);
    ASSERT_FALSE(failure) << failure.text().toStdString();
    ASSERT_TRUE(assembled);
    EXPECT_EQ(treeDifference(stagedBundle(imageName),
                             assembled->folder + QStringLiteral("/Quillmere.app")),
              QString());
    bool resumedAtTheCut = false;
    for (const auto& request : server.requests(imageUrlPath(imageName))) {
        resumedAtTheCut |=
            request.header("Range").startsWith("bytes=" + QByteArray::number(cut) + '-') &&
            !request.header("If-Range").isEmpty();
    }
    EXPECT_TRUE(resumedAtTheCut) << "asked again from the cut, with the image's validator";
}

// The bytes the server was asked for of the image, by the ranges requested.
qint64 bytesAskedFor(const QList<tools::HttpRequest>& requests) {
    qint64 total = 0;
    for (const auto& request : requests) {
        const QList<QByteArray> bounds = request.header("Range").mid(6).split('-');
        if (bounds.size() == 2) {
            total += bounds[1].toLongLong() - bounds[0].toLongLong() + 1;
        }
    }
    return total;
}

// A run killed mid-stream leaves its staging folder: the next run moves in every file of it that
// hashes to its signed digest, continues the one it had begun, fetches only the rest, and the
// leftover goes.
TEST_F(StreamStep, AKilledRunsFilesAreKeptAndOnlyTheRestIsFetched) {
    const SignedImage image = publish(build141(), imageName);
    const QString leftover =
        applications() + u'/' + QString::fromLatin1(transaction::stagingPrefix) + "killed1";
    const QString published = stagedBundle(imageName);
    // As a stream killed half-way leaves them: the files in the first half of the image
    // complete, the next one begun, and one more of the right size but other bytes.
    ImageIndex index = parseImageIndex(publishedIndex(image), image.size);
    std::vector<IndexedFile> files = index.files;
    std::erase_if(files, [](const IndexedFile& file) { return file.data.size == 0; });
    std::sort(files.begin(), files.end(), [](const IndexedFile& a, const IndexedFile& b) {
        return a.data.offset < b.data.offset;
    });
    const qint64 first = files.front().data.offset;
    const qint64 end = files.back().data.offset + files.back().data.size;
    qint64 keptEnd = first;
    qint64 kept = 0;
    qint64 spoiled = 0;
    qint64 begun = 0;
    qint64 keptFiles = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const QString path = QString::fromStdString(files[i].path);
        QFile source(published + u'/' + path);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        QByteArray content = source.readAll();
        const bool complete =
            files[i].data.offset + files[i].data.size <= first + (end - first) / 2;
        if (complete) {
            kept += content.size();
            ++keptFiles;
            keptEnd = files[i].data.offset + files[i].data.size;
        } else if (i == static_cast<size_t>(keptFiles)) {
            content.chop(content.size() / 2);
            begun = content.size();
        } else if (i == static_cast<size_t>(keptFiles) + 1) {
            content.fill('x');
            spoiled = content.size();
        } else {
            break;
        }
        const QString target = leftover + QStringLiteral("/Quillmere.app/") + path;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(target).path()));
        QFile out(target);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(leftover).constData(), 0700), 0);
    ASSERT_GT(keptFiles, 2);

    const test::Failure failure = run(image);
    ASSERT_FALSE(failure) << failure.text().toStdString();
    ASSERT_TRUE(assembled && assembled->staged);
    EXPECT_EQ(treeDifference(published, assembled->folder + QStringLiteral("/Quillmere.app")),
              QString());
    EXPECT_NO_THROW(
        codesign::verifyAssembledBundle(assembled->staged->staging->fd(), "Quillmere.app",
                                        assembled->folder + QStringLiteral("/Quillmere.app"), *key,
                                        assembled->staged->writtenDigests));
    // Only the second half was asked for, but for the start of the file that was begun, and the
    // signature's range; the file of other bytes twice (within a merged request, then once it
    // did not hash as signed).
    const qint64 asked = bytesAskedFor(server.requests(imageUrlPath(imageName)));
    EXPECT_LE(asked, end - keptEnd - begun + index.signature.size + spoiled)
        << "asked for " << asked << " of a span of " << end - first;
    EXPECT_TRUE(trail.newBreadcrumbs().contains(breadcrumbs::filesKeptFromAnInterruptedRun(
        keptFiles, QStringLiteral("%1 MB").arg(QString::number(kept / 1e6, 'f', 1)))));
    // The leftover goes, in a process of its own.
    for (int i = 0; i < 200 && QFileInfo::exists(leftover); ++i) {
        QThread::msleep(25);
    }
    EXPECT_FALSE(QFileInfo::exists(leftover));
}

// A file or an index that does not match the signature: the image is downloaded once, with no
// dialog, and nothing of the stream is left in the applications folder.
struct FallbackCase {
    const char* name;
    std::function<void(StreamStep&, SignedImage&)> spoil;
    const char* reason;
};

std::ostream& operator<<(std::ostream& out, const FallbackCase& c) {
    return out << c.name;
}

std::function<void(StreamStep&, SignedImage&)> lie(std::function<void(ImageIndex&)> change) {
    return [change](StreamStep& fixture, SignedImage& image) {
        ImageIndex index = parseImageIndex(fixture.publishedIndex(image), image.size);
        change(index);
        fixture.replaceIndex(image, imageIndexJson(index));
    };
}

const FallbackCase fallbackCases[] = {
    {"fileBytesOtherThanSigned",
     lie([](ImageIndex& index) { fileAt(index, "Contents/Resources/r07.dat").data.offset = 0; }),
     "do not hash to its signed digest"},
    {"digestUnlikeTheSignature", lie([](ImageIndex& index) {
         fileAt(index, "Contents/Resources/r07.dat").data.sha256 = std::string(64, 'a');
     }),
     "does not list"},
    {"overlappingRanges", lie([](ImageIndex& index) {
         fileAt(index, "Contents/Resources/r07.dat").data.offset =
             fileAt(index, "Contents/Resources/r08.dat").data.offset;
     }),
     "overlap"},
    {"offsetOutsideTheImage", lie([](ImageIndex& index) {
         fileAt(index, "Contents/Resources/r07.dat").data.offset = index.imageSize + 4096;
     }),
     "outside the image"},
    {"indexUnlikeItsSignedDigest",
     [](StreamStep&, SignedImage& image) {
         image.index->sha256[0] = char(image.index->sha256[0] ^ 1);
     },
     "does not match its signed size and digest"},
    {"sizeFarBeyondTheImage", lie([](ImageIndex& index) {
         fileAt(index, "Contents/Resources/r07.dat").data.size = 1LL << 40;
     }),
     "outside the image"},
    {"hostIgnoresRanges",
     [](StreamStep& fixture, SignedImage&) {
         fixture.server.setImageScenario(QStringLiteral("no-ranges"));
     },
     "status 200"},
    {"multipartAnswer",
     [](StreamStep& fixture, SignedImage&) {
         fixture.server.setImageScenario(QStringLiteral("multipart-ranges"));
     },
     "several parts"},
};

class StreamFallbacks : public StreamStep, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(StreamFallbacks, DownloadTheImageOnceAndLeaveNothingStaged) {
    SignedImage image = publish(build141(), imageName);
    GetParam().spoil(*this, image);

    const test::Failure failure = run(image);
    ASSERT_FALSE(failure) << failure.text().toStdString();
    EXPECT_FALSE(assembled.has_value());
    EXPECT_TRUE(imageDownloaded(image)) << "the attach path gets the image";
    EXPECT_TRUE(applicationsEntries().isEmpty()) << applicationsEntries().join(u' ').toStdString();
    const QStringList crumbs = trail.newBreadcrumbs();
    const auto fallbacks = std::count_if(crumbs.begin(), crumbs.end(), [](const QString& text) {
        return text.startsWith(breadcrumbs::streamFallback(QString()));
    });
    EXPECT_EQ(fallbacks, 1);
    EXPECT_TRUE(std::any_of(crumbs.begin(), crumbs.end(), [](const QString& text) {
        return text.startsWith(breadcrumbs::streamFallback(QString())) &&
               text.contains(QLatin1String(GetParam().reason));
    })) << crumbs.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, StreamFallbacks, ::testing::ValuesIn(fallbackCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An image whose bytes are not the signed ones, on the host: the stream refuses its files, and
// the download for the attach path refuses the image; nothing is staged or kept.
struct ForgedImage {
    const char* name;
    std::function<void(QByteArray& image, const ImageIndex& index)> forge;
};

std::ostream& operator<<(std::ostream& out, const ForgedImage& c) {
    return out << c.name;
}

const ForgedImage forgedImages[] = {
    {"aFileChangedAfterPublishing",
     [](QByteArray& image, const ImageIndex& index) {
         for (const IndexedFile& file : index.files) {
             if (file.path == "Contents/Resources/r07.dat") {
                 image[file.data.offset + 10] = char(image[file.data.offset + 10] ^ 0x20);
             }
         }
     }},
    {"oneByteMoreThanSigned", [](QByteArray& image, const ImageIndex&) { image.append('x'); }},
    {"oneByteLessThanSigned", [](QByteArray& image, const ImageIndex&) { image.chop(1); }},
};

class ForgedImages : public StreamStep, public ::testing::WithParamInterface<ForgedImage> {};

TEST_P(ForgedImages, AreRefusedWithNothingLeft) {
    const SignedImage image = publish(build141(), imageName);
    const ImageIndex index = parseImageIndex(publishedIndex(image), image.size);
    QFile published(imagePath(imageName));
    ASSERT_TRUE(published.open(QIODevice::ReadWrite));
    QByteArray bytes = published.readAll();
    GetParam().forge(bytes, index);
    ASSERT_TRUE(published.resize(0) && published.seek(0));
    ASSERT_EQ(published.write(bytes), bytes.size());
    published.close();

    const test::Failure failure = run(image);
    ASSERT_TRUE(failure.is<HttpClientError>()) << failure.text().toStdString();
    EXPECT_FALSE(assembled.has_value());
    EXPECT_FALSE(QFileInfo::exists(savePath())) << "no partial image is kept";
    EXPECT_TRUE(applicationsEntries().isEmpty()) << applicationsEntries().join(u' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, ForgedImages, ::testing::ValuesIn(forgedImages),
                         [](const auto& info) { return std::string(info.param.name); });

// A drip fails the stream as too slow a mirror, not as a reason to fetch the image again.
TEST_F(StreamStep, ADripFailsTheStreamWithNothingKept) {
    const SignedImage image = publish(build141(), imageName);
    server.setTrickle(imageUrlPath(imageName), 1, 100);
    DeltaRequest request = requestFor(image);
    request.installedBundle.clear();
    request.streamed = true;
    request.minimumRate = MinimumRate{64 * 1024, std::chrono::milliseconds(600)};

    const auto outcome = update(request);
    ASSERT_TRUE(outcome.failure.is<StreamFailure>()) << outcome.failure.text().toStdString();
    EXPECT_TRUE(outcome.failure.text().contains(QLatin1String("too slow")))
        << outcome.failure.text().toStdString();
    EXPECT_FALSE(QFileInfo::exists(assemblyFolder()));
}

// The mirror's failure is the download's: the image would come from the same mirror.
TEST_F(StreamStep, AMirrorThatNeverAnswersFailsTheStepWithoutTheImage) {
    QTcpServer silent;  // accepts connections and never says a word
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    SignedImage image = publish(build141(), imageName);
    image.url = QStringLiteral("https://127.0.0.1:%1%2")
                    .arg(silent.serverPort())
                    .arg(imageUrlPath(imageName));
    options.connectTimeout = std::chrono::milliseconds(300);

    const test::Failure failure = run(image);
    ASSERT_TRUE(failure.is<HttpClientError>()) << failure.text().toStdString();
    EXPECT_TRUE(failure.text().contains(QLatin1String("(connect timeout)")))
        << failure.text().toStdString();
    EXPECT_FALSE(QFileInfo::exists(savePath()));
    EXPECT_TRUE(applicationsEntries().isEmpty());
    EXPECT_EQ(breadcrumbsStartingWith(breadcrumbs::streamFallback(QString())), 0);
}

// A small file system mounted on the applications folder, for the test's life.
class SmallApplicationsFolder {
public:
    SmallApplicationsFolder(const QString& folder, const char* size)
        : _target(QFile::encodeName(folder)) {
        const QByteArray options = QByteArray("size=") + size;
        _mounted = ::mount("tmpfs", _target.constData(), "tmpfs", 0, options.constData()) == 0;
    }
    ~SmallApplicationsFolder() {
        if (_mounted) {
            ::umount2(_target.constData(), MNT_DETACH);
        }
    }
    SmallApplicationsFolder(const SmallApplicationsFolder&) = delete;
    SmallApplicationsFolder& operator=(const SmallApplicationsFolder&) = delete;
    bool mounted() const { return _mounted; }

private:
    QByteArray _target;
    bool _mounted = false;
};

// Writes into folder until its file system is full.
void fill(const QString& folder) {
    QFile filler(folder + QStringLiteral("/filler"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(64 * 1024, 'f');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
}

// Too little room beside the application: the step fails before the stream, as a download with
// no room for its image does, having fetched nothing but the signature of the image.
TEST_F(StreamStep, TooLittleRoomForTheApplicationFailsBeforeTheStream) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to mount a small file system";
    }
    const SmallApplicationsFolder small(applications(), "256k");
    ASSERT_TRUE(small.mounted());
    const SignedImage image = publish(build141(), imageName);

    const test::Failure failure = run(image);
    ASSERT_TRUE(failure.is<HttpClientError>()) << failure.text().toStdString();
    EXPECT_TRUE(failure.text().contains(
        QLatin1String("There is not enough free space for the application")))
        << failure.text().toStdString();
    EXPECT_EQ(imageRequests(), 1) << "only the signature's range";
    EXPECT_FALSE(QFileInfo::exists(savePath()));
    EXPECT_TRUE(applicationsEntries().isEmpty()) << applicationsEntries().join(u' ').toStdString();
    EXPECT_EQ(breadcrumbsStartingWith(breadcrumbs::streamFallback(QString())), 0);
}

// A disk that something else fills mid-stream fails the step as a download's full disk does, and
// the staging folder goes.
TEST_F(StreamStep, ADiskFilledMidStreamFailsTheStepAndLeavesNothing) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to mount a small file system";
    }
    // Room for the bundle with the margin a file system keeps: the stream starts.
    const SmallApplicationsFolder small(applications(), "32m");
    ASSERT_TRUE(small.mounted());
    const SignedImage image = publish(build141(), imageName);
    // Slow enough (about a second for the image) that most of it is still to come when the first
    // progress is told, however late a loaded machine tells it.
    server.setTrickle(imageUrlPath(imageName), 16 * 1024, 25);
    onFirstReport = [this] { fill(applications()); };

    const test::Failure failure = run(image);
    QFile::remove(applications() + QStringLiteral("/filler"));
    ASSERT_TRUE(failure.is<HttpClientError>()) << failure.text().toStdString();
    EXPECT_TRUE(failure.text().contains(QLatin1String("No space left on device")))
        << failure.text().toStdString();
    EXPECT_FALSE(QFileInfo::exists(savePath()));
    EXPECT_TRUE(applicationsEntries().isEmpty()) << applicationsEntries().join(u' ').toStdString();
    EXPECT_EQ(breadcrumbsStartingWith(breadcrumbs::streamFallback(QString())), 0);
}

}  // namespace
}  // namespace qm::delta::testing
