// `stat`: what a container holds, read front to back without recompressing.
//
// The container is checked by the decoder's own block reader, so a block is
// refused here where the decoder refuses it, and so is a container that ends
// before its end marker.  Each failure names the byte offset where the
// damaged field begins.  Bytes are skipped, not kept, so a container of any
// size costs one read buffer.  A container that begins with the extension
// marker says so first, with the marker's version; a checked one also says
// that it is checked, has its raw checks compared with the bytes they cover
// (which costs no recompression, unlike its row checks, which only the
// decoder can compare) and ends with the input's length from its end record.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "codec/Chunk.h"
#include "common/Errors.h"
#include "common/LittleEndian.h"
#include "container/BlockReader.h"
#include "container/Checks.h"
#include "dbtool/Commands.h"
#include "dbtool/TypeNames.h"

namespace zeridez::dbtool {

namespace {

constexpr size_t ReadBuffer = 1 << 20;

class TReader {
public:
    explicit TReader(int From) : Handle(From), Buffer(ReadBuffer) {}

    int64_t Offset() const { return Consumed; }

    // Exactly Count bytes into Target (or skipped with Target null), fed to
    // Check if there is one; false at the end of the input.
    bool Take(uint8_t* Target, int64_t Count, TRawCheck* Check = nullptr) {
        while (Count > 0) {
            if (Begin == End && !Fill()) return false;
            const auto Piece = static_cast<size_t>(std::min<int64_t>(Count, static_cast<int64_t>(End - Begin)));
            if (Check) Check->Update(Buffer.data() + Begin, Piece);
            if (Target) {
                std::memcpy(Target, Buffer.data() + Begin, Piece);
                Target += Piece;
            }
            Begin += Piece;
            Consumed += static_cast<int64_t>(Piece);
            Count -= static_cast<int64_t>(Piece);
        }
        return true;
    }

    template <class T>
    T Field(const char* What) {
        uint8_t Bytes[sizeof(T)];
        const int64_t At = Consumed;
        if (!Take(Bytes, sizeof(T))) Damage(At, std::string("ends inside ") + What);
        return LoadLittle<T>(Bytes);
    }

    [[noreturn]] static void Damage(int64_t At, const std::string& What) {
        throw EZeridez("damaged container at byte " + std::to_string(At) + ": " + What);
    }

private:
    bool Fill() {
        for (;;) {
            const ssize_t Got = ::read(Handle, Buffer.data(), Buffer.size());
            if (Got < 0 && errno == EINTR) continue;
            if (Got < 0) throw EZeridez(std::string("cannot read the container: ") + std::strerror(errno));
            Begin = 0;
            End = static_cast<size_t>(Got);
            return Got > 0;
        }
    }

    int Handle;
    std::vector<uint8_t> Buffer;
    size_t Begin = 0;
    size_t End = 0;
    int64_t Consumed = 0;
};

struct TStat {
    int64_t RawBlocks = 0;
    int64_t StreamBlocks = 0;
    int64_t Rows[3] = {0, 0, 0};         // type 1, type 2, others (decoded as plain blocks)
    std::map<TTypeCode, int64_t> Types;  // rows by type, for a marked container's settings
    int64_t Decoded = 0;
    int64_t Raw = 0;  // raw block bytes and gap bytes: what passes unchanged
    int64_t Trailing = 0;
    bool Marked = false;  // begins with the extension marker
    uint8_t Version = 0;  // the marker's
    bool Checked = false;
    int64_t InputBytes = 0;  // a checked container's end record says
};

// The raw records of one block of a checked container, fed as they are read;
// nothing without one.
class TRawRecords {
public:
    TRawRecords(TReader& From, bool IsChecked) : Reader(From), Checked(IsChecked) {}

    // A raw record's length field; the length it stands for.
    int32_t Length(const char* What) {
        const int32_t Field = Reader.Field<int32_t>(What);
        if (Checked) Check.UpdateLength(Field);
        return BlockLength(Field);
    }
    bool Bytes(int64_t Count) { return Reader.Take(nullptr, Count, Checked ? &Check : nullptr); }
    // After the block's last raw record.
    void Compare() {
        if (!Checked) return;
        const int64_t At = Reader.Offset();
        if (static_cast<uint64_t>(Reader.Field<int64_t>("a raw check")) != Check.Value())
            TReader::Damage(At, "raw bytes differ from their check");
    }

private:
    TReader& Reader;
    bool Checked;
    TRawCheck Check;
};

// The fields of a stream block's head, named for the message when the
// container ends inside one.
struct THeadFields {
    TReader& Reader;
    uint8_t ReadUInt8() { return Reader.Field<uint8_t>("a stream row"); }
    int32_t ReadInt32() { return Reader.Field<int32_t>("a stream row"); }
    int64_t ReadInt64() { return Reader.Field<int64_t>("a stream block's total"); }
};

void ReadContainer(TReader& Reader, TStat& Stat) {
    for (bool First = true;; First = false) {
        const int32_t Count = Reader.Field<int32_t>("a block count (no end marker)");
        if (EndsContainer(Count)) {
            if (Stat.Checked) {
                Stat.InputBytes = Reader.Field<int64_t>("the end record");
                const int64_t DigestAt = Reader.Offset();
                if (!Reader.Take(nullptr, DigestSize)) TReader::Damage(DigestAt, "ends inside the end record");
            }
            break;
        }
        TRawRecords Records(Reader, Stat.Checked);
        if (Count == RawBlock) {
            const int64_t LengthAt = Reader.Offset();
            const int32_t Length = Records.Length("a raw block's length");
            if (!Records.Bytes(Length))
                TReader::Damage(LengthAt, "raw block of " + std::to_string(Length) + " bytes is cut short");
            Records.Compare();
            ++Stat.RawBlocks;
            Stat.Raw += Length;
            continue;
        }
        const int64_t RowsAt = Reader.Offset();
        THeadFields Fields{Reader};
        const auto OnRow = [&Stat](TRowType Type, int32_t) {
            ++Stat.Rows[Type == ChunkSubBlocks ? 0 : Type == ChunkPlainBlock ? 1 : 2];
            ++Stat.Types[Type];
        };
        TStreamHead Head;
        try {
            Head = ReadStreamHead(Fields, Count, First, OnRow, TAnyType{}, false, Stat.Checked, Stat.Marked);
        } catch (const EMalformedBlock& Malformed) {
            TReader::Damage(RowsAt + Malformed.At(), Malformed.Fault());
        }
        if (Head.Marker) {
            Stat.Marked = true;
            Stat.Version = Head.Version;
            Stat.Checked = Head.Version == CheckedVersion;
            continue;
        }
        const int64_t Total = Head.Total;
        const int64_t DataAt = Reader.Offset();
        if (!Reader.Take(nullptr, Total))
            TReader::Damage(DataAt, "decoded streams of " + std::to_string(Total) + " bytes are cut short");
        for (int32_t Gap = 0; Gap <= Count; ++Gap) {
            const int64_t GapAt = Reader.Offset();
            const int32_t Length = Records.Length("a gap's length");
            if (!Records.Bytes(Length))
                TReader::Damage(GapAt, "gap of " + std::to_string(Length) + " bytes is cut short");
            Stat.Raw += Length;
        }
        Records.Compare();
        ++Stat.StreamBlocks;
        Stat.Decoded += Total;
    }
    const int64_t MarkerEnd = Reader.Offset();
    while (Reader.Take(nullptr, 1)) {
    }
    Stat.Trailing = Reader.Offset() - MarkerEnd;
}

}  // namespace

int RunStat(const TOptions& Options) {
    int Handle = STDIN_FILENO;
    if (!Options.Files.empty()) {
        Handle = ::open(Options.Files[0].c_str(), O_RDONLY | O_CLOEXEC);
        if (Handle < 0) throw EZeridez("cannot open " + Options.Files[0] + ": " + std::strerror(errno));
    }
    TStat Stat;
    int64_t Size = 0;
    try {
        TReader Reader(Handle);
        ReadContainer(Reader, Stat);
        Size = Reader.Offset();
    } catch (...) {
        if (Handle != STDIN_FILENO) ::close(Handle);
        throw;
    }
    if (Handle != STDIN_FILENO) ::close(Handle);
    const auto Line = [](const char* Name, int64_t Value) {
        std::printf("%-22s %lld\n", Name, static_cast<long long>(Value));
    };
    if (Stat.Marked) Line("extension version", Stat.Version);
    if (Stat.Checked) std::printf("%-22s %s\n", "checked", "yes");
    Line("raw blocks", Stat.RawBlocks);
    Line("stream blocks", Stat.StreamBlocks);
    Line("rows", Stat.Rows[0] + Stat.Rows[1] + Stat.Rows[2]);
    Line("rows type 1", Stat.Rows[0]);
    Line("rows type 2", Stat.Rows[1]);
    Line("rows other types", Stat.Rows[2]);
    // Only a marked container's types name settings; in another a type
    // other than 1 is decoded as a level-12 plain block.
    if (Stat.Marked && !Stat.Types.empty())
        std::printf("%-22s %s\n", "row settings", TypeCountsText(Stat.Types).c_str());
    Line("decoded bytes", Stat.Decoded);
    Line("raw bytes", Stat.Raw);
    Line("container bytes", Size);
    if (Stat.Checked) Line("input bytes", Stat.InputBytes);
    if (Stat.Trailing > 0) Line("after the end marker", Stat.Trailing);
    return 0;
}

}  // namespace zeridez::dbtool
