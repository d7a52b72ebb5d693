/*
 * Walks the program headers of each loaded image and turns them into one JSON entry per image.
 * dl_iterate_phdr calls addImage for each image, with the array as its shared state; addImage
 * takes the address range from the PT_LOAD segments and the build id from the notes, and debugIdOf
 * formats that id.
 */
#include "crash/loaded_images.h"

#include <elf.h>
#include <link.h>

#include <QFile>
#include <QJsonObject>
#include <climits>
#include <cstring>

#include "base/own_executable.h"

namespace qm::crash {
namespace {

QString hexAddress(quint64 address) {
    return QStringLiteral("0x") + QString::number(address, 16);
}

// The descriptor of the NT_GNU_BUILD_ID note in the segment at notes.
QByteArray buildIdIn(const char* notes, size_t size, size_t alignment) {
    // Rounds up to the next multiple of the alignment, which must be a power of two: with 4, a
    // size of 5 becomes 8 and 8 stays 8.
    const auto aligned = [alignment](size_t n) { return (n + alignment - 1) & ~(alignment - 1); };
    size_t at = 0;
    while (at + sizeof(ElfW(Nhdr)) <= size) {
        ElfW(Nhdr) header;
        std::memcpy(&header, notes + at, sizeof header);
        const size_t name = at + sizeof header;
        const size_t descriptor = name + aligned(header.n_namesz);
        const size_t next = descriptor + aligned(header.n_descsz);
        // A note whose sizes reach past the segment, or do not move the position forward, ends the
        // walk before its name or descriptor is read.
        if (next > size || next <= at) {
            break;
        }
        // The name size of 4 counts the terminating zero, which memcmp compares as well.
        if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 &&
            std::memcmp(notes + name, "GNU", 4) == 0) {
            return QByteArray(notes + descriptor, static_cast<qsizetype>(header.n_descsz));
        }
        at = next;
    }
    return {};
}

// Returns 0 in every case, because any other value would end dl_iterate_phdr early.
int addImage(dl_phdr_info* info, size_t, void* data) {
    auto* images = static_cast<QJsonArray*>(data);
    quint64 low = ULLONG_MAX;
    quint64 high = 0;
    QByteArray buildId;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        const quint64 start = info->dlpi_addr + segment.p_vaddr;
        if (segment.p_type == PT_LOAD) {
            low = std::min(low, start);
            high = std::max(high, start + segment.p_memsz);
        } else if (segment.p_type == PT_NOTE && buildId.isEmpty()) {
            buildId = buildIdIn(reinterpret_cast<const char*>(start), segment.p_memsz,
                                segment.p_align == 8 ? 8 : 4);
        }
    }
    // Without a PT_LOAD segment low keeps its maximum and high stays 0, so the image is left out.
    if (low >= high) {
        return 0;
    }
    QString codeFile = QFile::decodeName(info->dlpi_name);
    if (codeFile.isEmpty() && images->isEmpty()) {
        // The first entry without a name is the program itself.
        codeFile = QFile::decodeName(ownExecutablePath().c_str());
    }
    QJsonObject image{
        {QStringLiteral("type"), QStringLiteral("elf")},
        {QStringLiteral("code_file"), codeFile},
        {QStringLiteral("image_addr"), hexAddress(low)},
        {QStringLiteral("image_size"), static_cast<qint64>(high - low)},
    };
    if (!buildId.isEmpty()) {
        image.insert(QStringLiteral("debug_id"), debugIdOf(buildId));
        image.insert(QStringLiteral("code_id"), QString::fromLatin1(buildId.toHex()));
    }
    images->append(image);
    return 0;
}

}  // namespace

QString debugIdOf(const QByteArray& buildId) {
    QByteArray guid = buildId.left(16);
    guid.append(QByteArray(16 - guid.size(), '\0'));
    // The first three GUID fields are little-endian, so their bytes are reversed: an id starting
    // 01 02 03 04 05 06 07 08 is written 04030201-0605-0807, and the remaining bytes keep their
    // order.
    std::reverse(guid.begin(), guid.begin() + 4);
    std::reverse(guid.begin() + 4, guid.begin() + 6);
    std::reverse(guid.begin() + 6, guid.begin() + 8);
    const QByteArray hex = guid.toHex();
    return QString::fromLatin1(hex.left(8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' +
                               hex.mid(16, 4) + '-' + hex.mid(20));
}

QJsonArray loadedImages() {
    QJsonArray images;
    dl_iterate_phdr(&addImage, &images);
    return images;
}

}  // namespace qm::crash
