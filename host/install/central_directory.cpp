/*
 * Finds the directory of a ZIP archive from the end of the file and decodes its records. The end
 * record is searched for in the file's tail, a ZIP64 end record may replace its numbers, and the
 * resulting range is checked against the file size before the directory is loaded whole and split
 * into entries. Local headers are not read, so a record's local offset is only what the directory
 * claims, and a caller has to check it against the file.
 */
#include "install/central_directory.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace lunvar::install {

namespace {

// ZIP stores numbers low byte first, so 0x34 0x12 gives 0x1234. Building them from bytes works on
// any host and needs no alignment.
std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t u64(const std::uint8_t* p) { return u32(p) | (static_cast<std::uint64_t>(u32(p + 4)) << 32); }

std::expected<std::vector<std::uint8_t>, std::string> read_exact(platform::File& file, std::uint64_t offset,
                                                                 std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    std::size_t got = 0;
    // One read may return fewer bytes than asked for, so this repeats until the buffer is full; a
    // read of nothing means the file ended early.
    while (got < length) {
        auto n = file.read_at(offset + got, std::span(bytes).subspan(got));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return std::unexpected(std::string("unexpected end of archive"));
        got += *n;
    }
    return bytes;
}

constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint32_t kZip64End = 0x06064b50;
constexpr std::uint32_t kDirectoryEntry = 0x02014b50;
constexpr std::uint16_t kUnicodePathField = 0x7075;
constexpr std::uint16_t kZip64ExtraField = 0x0001;

// The directory's `entries` records, one after another from its start.
std::expected<std::vector<DirectoryRecord>, std::string> read_entries(const std::vector<std::uint8_t>& d,
                                                                      std::uint64_t entries) {
    std::vector<DirectoryRecord> result;
    // The caller has already limited the count to what the directory's size can hold, which also
    // bounds this allocation.
    result.reserve(static_cast<std::size_t>(entries));
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < entries; ++i) {
        // The fixed part of a record is 46 bytes, and it must lie inside the buffer before its
        // fields are read.
        if (at + 46 > d.size() || u32(d.data() + at) != kDirectoryEntry) {
            return std::unexpected(std::string("bad central directory entry"));
        }
        DirectoryRecord record;
        record.method = u16(d.data() + at + 10);
        record.crc = u32(d.data() + at + 16);
        record.compressed_size = u32(d.data() + at + 20);
        record.size = u32(d.data() + at + 24);
        record.local_offset = u32(d.data() + at + 42);
        const std::size_t name_length = u16(d.data() + at + 28);
        const std::size_t extra_length = u16(d.data() + at + 30);
        const std::size_t comment_length = u16(d.data() + at + 32);
        const std::size_t name_at = at + 46;
        const std::size_t extra_at = name_at + name_length;
        // Name, extra data and comment follow the fixed part in that order. Their lengths are
        // 16-bit values, so the sum cannot overflow.
        if (extra_at + extra_length + comment_length > d.size()) {
            return std::unexpected(std::string("central directory entry out of bounds"));
        }
        const std::uint8_t* name = d.data() + name_at;
        const std::uint8_t* used = name;
        std::size_t used_length = name_length;
        // An extra field is a 2-byte id, a 2-byte length and its data. One that claims more than
        // is left ends the scan without failing the archive, and so do one to three stray bytes.
        for (std::size_t e = 0; e + 4 <= extra_length;) {
            const std::uint16_t id = u16(d.data() + extra_at + e);
            const std::size_t length = u16(d.data() + extra_at + e + 2);
            const std::uint8_t* field = d.data() + extra_at + e + 4;
            if (e + 4 + length > extra_length) break;
            // An Info-ZIP Unicode path replaces the stored name when it was made for that very name.
            if (id == kUnicodePathField && length >= 5 && field[0] == 1 &&
                u32(field + 1) == crc32(0, name, static_cast<uInt>(name_length))) {
                // The data starts with a version byte and the 4-byte CRC of the stored name; the
                // rest is the new name, so a length of 13 leaves 8 bytes.
                used = field + 5;
                used_length = length - 5;
            }
            // ZIP64 extended information: the 64-bit values of the fields that hold all ones, in
            // the order size, compressed size, local header offset.
            if (id == kZip64ExtraField) {
                std::size_t next = 0;
                for (auto* value : {&record.size, &record.compressed_size, &record.local_offset}) {
                    // A value that is not all ones has no slot in the field, so nothing is skipped
                    // for it: if only the local offset is all ones, its 64-bit value is the first
                    // 8 bytes.
                    if (*value != 0xFFFFFFFFu) continue;
                    if (next + 8 > length) break;
                    *value = u64(field + next);
                    next += 8;
                }
            }
            e += 4 + length;
        }
        record.path_name.assign(reinterpret_cast<const char*>(used), used_length);
        // The string keeps an embedded NUL, whereas C string functions would stop there and see a
        // shorter name; the flag lets callers tell.
        record.path_name_has_nul = std::memchr(used, 0, used_length) != nullptr;
        result.push_back(std::move(record));
        at = extra_at + extra_length + comment_length;
    }
    return result;
}

}  // namespace

std::expected<std::vector<DirectoryRecord>, std::string> read_central_directory(platform::File& archive,
                                                                                std::uint64_t* directory_start) {
    auto size = archive.size();
    if (!size) return std::unexpected(size.error());
    // The end record has 22 fixed bytes and a comment whose 16-bit length allows at most 65,535
    // more, so it starts within this distance of the end.
    constexpr std::uint64_t kTail = 22 + 65535;
    const std::uint64_t tail_start = *size > kTail ? *size - kTail : 0;
    auto tail = read_exact(archive, tail_start, static_cast<std::size_t>(*size - tail_start));
    if (!tail) return std::unexpected(tail.error());
    // The search below subtracts 22 from this unsigned size, which would wrap for a shorter tail.
    if (tail->size() < 22) return std::unexpected(std::string("no end of central directory"));

    // A comment may itself hold the signature: the true end record is the one whose comment
    // length reaches the end of the file. Without such a one, the signature nearest the end.
    std::size_t eocd = std::string::npos;
    std::size_t last_signature = std::string::npos;
    // Runs backwards from the last place a whole end record fits: for a tail of 30 bytes, from 8
    // down to 0. The decrement sits in the condition because an unsigned index cannot go below
    // zero.
    for (std::size_t i = tail->size() - 22 + 1; i-- > 0;) {
        if (u32(tail->data() + i) != kEndOfDirectory) continue;
        if (last_signature == std::string::npos) last_signature = i;
        if (i + 22 + u16(tail->data() + i + 20) == tail->size()) {
            eocd = i;
            break;
        }
    }
    if (eocd == std::string::npos) eocd = last_signature;
    if (eocd == std::string::npos) return std::unexpected(std::string("no end of central directory"));
    const std::uint8_t* end = tail->data() + eocd;
    std::uint64_t entries = u16(end + 10);
    std::uint64_t directory_size = u32(end + 12);
    std::uint64_t directory_offset = u32(end + 16);

    // The ZIP64 locator takes the 20 bytes directly before the end record, and the first test
    // keeps the read inside the tail.
    if (eocd >= 20 && u32(end - 20) == kZip64Locator) {
        const std::uint64_t record_offset = u64(end - 20 + 8);
        // Comparing by subtraction avoids the wrap that adding 56 to a huge offset would cause.
        if (record_offset > *size || *size - record_offset < 56) {
            return std::unexpected(std::string("ZIP64 end record out of bounds"));
        }
        auto record = read_exact(archive, record_offset, 56);
        if (!record) return std::unexpected(record.error());
        if (u32(record->data()) != kZip64End) return std::unexpected(std::string("bad ZIP64 end record"));
        // The ZIP64 record replaces all three values, whatever the shorter end record holds.
        entries = u64(record->data() + 32);
        directory_size = u64(record->data() + 40);
        directory_offset = u64(record->data() + 48);
    }
    // The offset is compared with the file size first, so the subtraction cannot wrap. In a file
    // of 1,000 bytes a directory at 900 may take 100 bytes, not 101. The 4 GiB limit bounds what
    // is loaded into memory.
    if (directory_size > (std::uint64_t{1} << 32) || directory_offset > *size ||
        directory_size > *size - directory_offset) {
        return std::unexpected(std::string("central directory out of bounds"));
    }
    // Every record takes at least 46 bytes: a count the directory cannot hold is a lie.
    if (entries > directory_size / 46) return std::unexpected(std::string("entry count larger than the directory"));
    auto directory = read_exact(archive, directory_offset, static_cast<std::size_t>(directory_size));
    if (!directory) return std::unexpected(directory.error());
    // Set once the directory has been read, so earlier failures leave the caller's value alone,
    // while a bad entry found afterwards does not undo it.
    if (directory_start) *directory_start = directory_offset;

    return read_entries(*directory, entries);
}

}  // namespace lunvar::install
