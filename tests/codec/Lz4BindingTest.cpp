// The binding, loaded as the program loads it, and unloaded three ways: no
// file, a file that is no library, and a library without LZ4's entry points.
// Whatever a test binds, the real library is bound again afterwards, so the
// rest of the program's tests still find it.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "codec/Chunk.h"
#include "codec/Setting.h"
#include "codec/SubBlockPieces.h"
#include "support/BoundLibrary.h"
#include "support/Fixture.h"
#include "codec/Lz4Binding.h"
#include "common/Errors.h"
#include "common/Process.h"

namespace zeridez {
namespace {

using fixture::TBytes;

using fixture::RealLibrary;
using fixture::TBoundTo;

// A directory of its own below the system's temporary directory, removed
// with what it holds.
class TScratchDirectory {
public:
    // mkdtemp writes the chosen name over the X's, so Template has to be a writable array and not
    // a pointer to a literal. When no directory can be made it returns null and Path stays empty,
    // which the destructor takes as nothing to remove.
    TScratchDirectory() {
        char Template[] = "/tmp/zeridez-lz4-XXXXXX";
        Path = mkdtemp(Template) ? Template : "";
    }
    // The files go first because rmdir removes only an empty directory. Only files made through
    // Write are known here, so a file put into the directory by other means would keep it from
    // being removed.
    ~TScratchDirectory() {
        for (const std::string& File : Files) unlink(File.c_str());
        if (!Path.empty()) rmdir(Path.c_str());
    }
    // The stream is a temporary that is flushed and closed at the end of its statement, so the
    // whole content is in the file before a caller hands the returned path to the loader. Content
    // is written by its length, so zero bytes in it are kept.
    std::string Write(const std::string& Name, const std::string& Content) {
        const std::string File = Path + "/" + Name;
        std::ofstream(File, std::ios::binary) << Content;
        Files.push_back(File);
        return File;
    }
    std::string Path;

private:
    std::vector<std::string> Files;
};

// The shared object that holds zlib's crc32: a real library that offers
// none of LZ4's entry points.
std::string LibraryWithoutLz4() {
    // dladdr finds the loaded object that holds an address and returns 0 when there is none. The
    // empty result tells the caller to skip its test.
    Dl_info Info{};
    if (dladdr(reinterpret_cast<void*>(&crc32), &Info) == 0 || !Info.dli_fname) return "";
    return Info.dli_fname;
}

// One wrapper to try: EntryPoint is the library's own symbol name, which the raised error has to
// contain, and Call makes the call with its arguments already filled in.
struct TCall {
    const char* EntryPoint;
    std::function<void()> Call;
};

// Every wrapper, with arguments it may be called with when bound.
std::vector<TCall> EveryWrapper() {
    // The buffers are static so that the lambdas below can use them without a capture and still
    // find them after this function has returned. Dest has room to spare: 64 bytes that do not
    // compress need at most 64 + 64/255 + 16 = 80 bytes.
    static char Source[64] = {};
    static char Dest[256];
    static LZ4_streamHC_t HCState;
    static LZ4_stream_t FastState;
    // The create entries hand their result straight to the matching free. The inner call runs
    // first, so with nothing bound the error has to name the create function, and with a library
    // bound no state would be left over.
    return {
        {"LZ4_decompress_safe", [] { Lz4DecompressSafe(Source, Dest, 1, 256); }},
        {"LZ4_compress_HC", [] { Lz4CompressHC(Source, Dest, 64, 256, 12); }},
        {"LZ4_sizeofStateHC", [] { Lz4SizeofStateHC(); }},
        {"LZ4_compress_HC_extStateHC", [] { Lz4CompressHCExtState(&HCState, Source, Dest, 64, 256, 12); }},
        {"LZ4_createStreamDecode", [] { Lz4FreeStreamDecode(Lz4CreateStreamDecode()); }},
        {"LZ4_freeStreamDecode", [] { Lz4FreeStreamDecode(nullptr); }},
        {"LZ4_decompress_safe_continue", [] { Lz4DecompressSafeContinue(nullptr, Source, Dest, 1, 256); }},
        {"LZ4_createStreamHC", [] { Lz4FreeStreamHC(Lz4CreateStreamHC()); }},
        {"LZ4_freeStreamHC", [] { Lz4FreeStreamHC(nullptr); }},
        {"LZ4_resetStreamHC", [] { Lz4ResetStreamHC(nullptr, 12); }},
        {"LZ4_compress_HC_continue", [] { Lz4CompressHCContinue(nullptr, Source, Dest, 64, 256); }},
        {"LZ4_compress_fast", [] { Lz4CompressFast(Source, Dest, 64, 256, 1); }},
        {"LZ4_sizeofState", [] { Lz4SizeofState(); }},
        {"LZ4_compress_fast_extState", [] { Lz4CompressFastExtState(&FastState, Source, Dest, 64, 256, 1); }},
        {"LZ4_createStream", [] { Lz4FreeStream(Lz4CreateStream()); }},
        {"LZ4_freeStream", [] { Lz4FreeStream(nullptr); }},
        {"LZ4_resetStream", [] { Lz4ResetStream(nullptr); }},
        {"LZ4_compress_fast_continue", [] { Lz4CompressFastContinue(nullptr, Source, Dest, 64, 256, 1); }},
        {"LZ4_loadDictHC", [] { Lz4LoadDictHC(nullptr, Source, 64); }},
        {"LZ4_decompress_safe_usingDict", [] { Lz4DecompressSafeUsingDict(Source, Dest, 1, 256, Source, 64); }},
        {"LZ4_versionNumber", [] { Lz4VersionNumber(); }},
        {"LZ4_versionString", [] { Lz4VersionString(); }},
        {"LZ4F_isError", [] { Lz4FrameIsError(0); }},
        {"LZ4F_createDecompressionContext",
         [] { Lz4FrameFreeDecompressionContext(Lz4FrameCreateDecompressionContext()); }},
        {"LZ4F_freeDecompressionContext", [] { Lz4FrameFreeDecompressionContext(nullptr); }},
        {"LZ4F_resetDecompressionContext", [] { Lz4FrameResetDecompressionContext(nullptr); }},
        {"LZ4F_getFrameInfo", [] { Lz4FrameGetFrameInfo(nullptr, nullptr, Source, nullptr); }},
        {"LZ4F_compressFrameBound", [] { Lz4FrameCompressFrameBound(64, nullptr); }},
        {"LZ4F_compressFrame", [] { Lz4FrameCompressFrame(Dest, 256, Source, 64, nullptr); }},
    };
}

// Calls each wrapper and expects ELz4Missing with the entry point's name in its message. A call
// that returns is recorded as a failure without ending the loop, so one run shows all wrappers
// that went through; an exception of another type leaves the loop and fails the test.
void ExpectEveryEntryPointMissing() {
    for (const TCall& Wrapper : EveryWrapper()) {
        SCOPED_TRACE(Wrapper.EntryPoint);
        try {
            Wrapper.Call();
            ADD_FAILURE() << "the call went through";
        } catch (const ELz4Missing& Error) {
            EXPECT_NE(std::string(Error.what()).find(Wrapper.EntryPoint), std::string::npos) << Error.what();
        }
    }
}

// The same check one level up, on the codec functions that use the wrappers. Its callers have
// bound nothing usable by then, so the fixture functions that build Chunk and Block must work
// without the binding: an exception from them is outside EXPECT_THROW and would end the test.
void ExpectCodecsRaiseMissing() {
    const TBytes Plain = fixture::Compressible(5000, 1);
    const TBytes Chunk = fixture::SubBlockChunk(Plain);
    const TBytes Block = fixture::PlainBlock(Plain, 12);
    TMemoryStream Buffer;
    EXPECT_THROW(CompressSubBlocks(Plain.data(), 5000, Buffer), ELz4Missing);
    EXPECT_THROW(CompressPlainBlock(Plain.data(), 5000, Buffer), ELz4Missing);
    EXPECT_THROW(CompressSubBlockPiece(Plain.data(), 5000, 0, Buffer), ELz4Missing);
    EXPECT_THROW(DecompressSubBlocks(Chunk.data(), static_cast<int32_t>(Chunk.size()), Buffer), ELz4Missing);
    EXPECT_THROW(DecodeChunk(Chunk.data(), static_cast<int32_t>(Chunk.size()), 5000, ChunkSubBlocks, Buffer),
                 ELz4Missing);
    EXPECT_THROW(DecodeChunk(Block.data(), static_cast<int32_t>(Block.size()), 5000, ChunkPlainBlock, Buffer),
                 ELz4Missing);
    // The modes share the parameter 12 and a dictionary of the first 100 bytes of the input. What
    // they would write does not matter, since each call has to raise before there is a result.
    for (const ESettingMode Mode : {ESettingMode::Fast, ESettingMode::HCFavorDecompression, ESettingMode::LinkedHC,
                                    ESettingMode::LinkedHCContiguous})
        EXPECT_THROW(
            CompressBlock({ESettingForm::PlainBlock, Mode, 12}, Plain.data(), 5000, {Plain.data(), 100}, Buffer),
            ELz4Missing);
    EXPECT_THROW(CompressSubBlockChunk({ESettingForm::SubBlocks, ESettingMode::Fast, 1}, Plain.data(), 5000, Buffer),
                 ELz4Missing);
    EXPECT_THROW(DecodeLinkedBlock(Block.data(), static_cast<int32_t>(Block.size()), 5000, {Plain.data(), 100}, Buffer),
                 ELz4Missing);
}

// Binds nothing itself and so depends on the binding it finds. A test that leaves another library
// bound, or none, would make this one fail.
TEST(Lz4Binding, BindsTheLibraryBesideTheExecutable) {
    ASSERT_TRUE(Lz4Loaded());
    const TBytes Plain = fixture::Compressible(4000, 2);
    const auto* Source = reinterpret_cast<const char*>(Plain.data());
    // The bound for 4000 bytes is 4000 + 4000/255 + 16 = 4031, so compression cannot fail for lack
    // of room, however badly the input packs.
    char Packed[LZ4_COMPRESSBOUND(4000)];
    char Unpacked[4000];
    const int Size = Lz4CompressHC(Source, Packed, 4000, sizeof Packed, 12);
    ASSERT_GT(Size, 0);
    ASSERT_EQ(Lz4DecompressSafe(Packed, Unpacked, Size, 4000), 4000);
    EXPECT_EQ(TBytes(Unpacked, Unpacked + 4000), Plain);
    // The unprefixed LZ4 functions are the ones this program is linked with; the wrappers go
    // through the binding. Both have to report the same version.
    EXPECT_EQ(Lz4VersionNumber(), LZ4_versionNumber());
    EXPECT_STREQ(Lz4VersionString(), LZ4_versionString());
}

// The binding names the file it loaded and digests its bytes: the file
// the loader opened, for the real library beside the executable and for a
// stand-in alike; nothing once released or for a file that failed to load.
TEST(Lz4Binding, KnowsTheFileItLoadedAndItsDigest) {
    struct TCase {
        const char* Name;
        std::string Path;
        bool Loads;
    };
    const TCase Cases[] = {
        {"the real library", RealLibrary(), true},
        {"a stand-in", ZERIDEZ_LZ4_SHORT_WINDOW, true},
        {"no file", ExecutableDirectory() + "no-such-library.so", false},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const TBoundTo Bound(Case.Path);
        ASSERT_EQ(Lz4Loaded(), Case.Loads);
        if (!Case.Loads) {
            // A failed load has to give an empty path and no digest. The case ends here because
            // equivalent() below throws for a path that does not exist.
            EXPECT_EQ(Lz4LoadedPath(), "");
            EXPECT_FALSE(Lz4FileDigest().has_value());
            continue;
        }
        // The loader's name for the file may be another path to it: a
        // program that links liblz4 has it loaded already.
        EXPECT_TRUE(std::filesystem::equivalent(Lz4LoadedPath(), Case.Path)) << Lz4LoadedPath();
        std::ifstream File(Case.Path, std::ios::binary);
        // The extra parentheses around the first argument keep the line from being read as a
        // function declaration.
        const TBytes Bytes((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
        // Without this check a file that could not be read would be compared by the digest of no
        // bytes.
        ASSERT_FALSE(Bytes.empty());
        EXPECT_EQ(Lz4FileDigest(), Sha256(Bytes.data(), Bytes.size()));
    }
    // No TBoundTo is in scope after the loop, so the real library has to be loaded again by hand.
    // The expectations in between do not end the test when they fail, so the load at the end is
    // still reached.
    ReleaseLz4();
    EXPECT_EQ(Lz4LoadedPath(), "");
    EXPECT_FALSE(Lz4FileDigest().has_value());
    LoadLz4(RealLibrary());
}

TEST(Lz4Binding, ReadsFrameHeadersThroughTheBinding) {
    const TBytes Plain = fixture::Compressible(4000, 5);
    LZ4F_preferences_t Preferences{};
    Preferences.frameInfo.blockSizeID = LZ4F_max64KB;
    Preferences.frameInfo.contentSize = Plain.size();
    // The frame is made with the linked functions, so that only the reading of its header goes
    // through the binding.
    TBytes Frame(LZ4F_compressFrameBound(Plain.size(), &Preferences));
    const size_t Made = LZ4F_compressFrame(Frame.data(), Frame.size(), Plain.data(), Plain.size(), &Preferences);
    ASSERT_FALSE(LZ4F_isError(Made));
    LZ4F_dctx* Context = Lz4FrameCreateDecompressionContext();
    ASSERT_NE(Context, nullptr);
    // Twice on one context: a reset makes it read a new header.
    for (int Round = 0; Round < 2; ++Round) {
        LZ4F_frameInfo_t Info{};
        // Consumed goes in as the number of bytes on offer and comes out as the number read, so it
        // has to be set anew each round.
        size_t Consumed = Made;
        EXPECT_FALSE(Lz4FrameIsError(Lz4FrameGetFrameInfo(Context, &Info, Frame.data(), &Consumed)));
        EXPECT_EQ(Info.blockSizeID, LZ4F_max64KB);
        EXPECT_EQ(Info.contentSize, Plain.size());
        // The header is 4 bytes of magic number, 2 of flags and block size, 8 of content size and
        // 1 of checksum: 15 in all. The content size is there only because the preferences set it.
        EXPECT_EQ(Consumed, 15u);
        Lz4FrameResetDecompressionContext(Context);
    }
    Frame[5] ^= 1;  // breaks the header checksum
    LZ4F_frameInfo_t Info{};
    size_t Consumed = Made;
    // Errors come back as special values of the size_t result, which is why it goes through
    // Lz4FrameIsError and is not compared with zero.
    EXPECT_TRUE(Lz4FrameIsError(Lz4FrameGetFrameInfo(Context, &Info, Frame.data(), &Consumed)));
    Lz4FrameFreeDecompressionContext(Context);
}

// Compresses 4000 bytes as two linked blocks of 2000 and decodes them with one decoder. The second
// block may refer to the first, so both sides must take the blocks in order and keep the earlier
// 2000 bytes in place.
TEST(Lz4Binding, StreamsThroughTheBinding) {
    const TBytes Plain = fixture::Compressible(4000, 3);
    LZ4_streamHC_t* Compressor = Lz4CreateStreamHC();
    ASSERT_NE(Compressor, nullptr);
    Lz4ResetStreamHC(Compressor, 12);
    char Packed[2][LZ4_COMPRESSBOUND(2000)];
    int Sizes[2];
    for (int I = 0; I < 2; ++I)
        Sizes[I] = Lz4CompressHCContinue(Compressor, reinterpret_cast<const char*>(Plain.data()) + 2000 * I, Packed[I],
                                         2000, sizeof Packed[I]);
    EXPECT_EQ(Lz4FreeStreamHC(Compressor), 0);
    LZ4_streamDecode_t* Decoder = Lz4CreateStreamDecode();
    ASSERT_NE(Decoder, nullptr);
    char Unpacked[4000];
    // Each block is decoded right behind the one before it, at offsets 0 and 2000, because the
    // decoder looks for the earlier output there.
    for (int I = 0; I < 2; ++I)
        EXPECT_EQ(Lz4DecompressSafeContinue(Decoder, Packed[I], Unpacked + 2000 * I, Sizes[I], 2000), 2000);
    EXPECT_EQ(Lz4FreeStreamDecode(Decoder), 0);
    EXPECT_EQ(TBytes(Unpacked, Unpacked + 4000), Plain);
}

TEST(Lz4Binding, MissingFileLeavesEveryEntryPointUnset) {
    // The directory stays empty, so the path names no file. It is declared before Bound and
    // therefore outlives it.
    TScratchDirectory Directory;
    TBoundTo Bound(Directory.Path + "/" + Lz4LibraryName);
    EXPECT_FALSE(Lz4Loaded());
    ExpectEveryEntryPointMissing();
    ExpectCodecsRaiseMissing();
}

TEST(Lz4Binding, GarbageFileLeavesEveryEntryPointUnset) {
    // Three contents of 25, 0 and 107 bytes: plain text, nothing, and the start of an ELF header
    // followed by zeros, which looks like a library only at first sight. The literal is split
    // after \x7F because the E that follows is a hex digit and would be read as part of the
    // escape.
    for (const std::string& Content : {std::string("this is no shared object\n"), std::string(),
                                       std::string("\x7F"
                                                   "ELF\x02\x01\x01",
                                                   7) +
                                           std::string(100, '\0')}) {
        SCOPED_TRACE(Content.size());
        TScratchDirectory Directory;
        TBoundTo Bound(Directory.Write(Lz4LibraryName, Content));
        EXPECT_FALSE(Lz4Loaded());
        ExpectEveryEntryPointMissing();
        ExpectCodecsRaiseMissing();
    }
}

TEST(Lz4Binding, LibraryWithoutTheEntryPointsLeavesThemUnset) {
    const std::string Other = LibraryWithoutLz4();
    if (Other.empty()) GTEST_SKIP() << "zlib is not a shared object here";
    TBoundTo Bound(Other);
    // Lz4Loaded tells only that a file was loaded, not that it offers LZ4. Each wrapper therefore
    // has to check its own entry point and cannot rely on this answer.
    EXPECT_TRUE(Lz4Loaded());
    ExpectEveryEntryPointMissing();
    ExpectCodecsRaiseMissing();
}

// The expected error names the free function although the operation asks for a new state, so the
// free function has to be looked for before a state is made; otherwise the state could not be
// given back.
TEST(Lz4Binding, NoStateIsCreatedThatCannotBeFreed) {
    TBoundTo Bound(ZERIDEZ_LZ4_WITHOUT_FREE);
    ASSERT_TRUE(Lz4Loaded());
    const TBytes Plain = fixture::Compressible(5000, 6);
    const TBytes Chunk = fixture::SubBlockChunk(Plain);
    TMemoryStream Buffer;
    struct Case {
        const char* Missing;
        std::function<void()> Call;
    };
    // Two operations need LZ4_freeStreamHC on purpose or not, but the second must raise as well,
    // after the first has already failed to get a state.
    const std::vector<Case> Cases = {
        {"LZ4_freeStreamHC", [&] { CompressSubBlocks(Plain.data(), 5000, Buffer); }},
        {"LZ4_freeStreamHC", [&] { CompressSubBlockPiece(Plain.data(), 5000, 0, Buffer); }},
        {"LZ4_freeStreamDecode",
         [&] { DecompressSubBlocks(Chunk.data(), static_cast<int32_t>(Chunk.size()), Buffer); }},
        {"LZ4_freeStream",
         [&] {
             CompressSubBlockChunk({ESettingForm::SubBlocks, ESettingMode::Fast, 1}, Plain.data(), 5000, Buffer);
         }},
    };
    for (const Case& C : Cases) {
        try {
            C.Call();
            ADD_FAILURE() << "a state was made without " << C.Missing;
        } catch (const ELz4Missing& Error) {
            EXPECT_NE(std::string(Error.what()).find(C.Missing), std::string::npos) << Error.what();
        }
    }
    // Plain blocks need no state and still work.
    EXPECT_GT(CompressPlainBlock(Plain.data(), 5000, Buffer), 0);
}

// Works on the program's own binding without a TBoundTo, so the loads below also restore it for
// the tests that follow.
TEST(Lz4Binding, ReleaseUnsetsAndLoadingAgainRestores) {
    ReleaseLz4();
    EXPECT_FALSE(Lz4Loaded());
    ExpectEveryEntryPointMissing();
    ReleaseLz4();  // twice is harmless
    LoadLz4(RealLibrary());
    LoadLz4(RealLibrary());  // loading again releases the first binding
    ASSERT_TRUE(Lz4Loaded());
    const TBytes Plain = fixture::Compressible(3000, 4);
    TMemoryStream Buffer;
    // Compressing sub-blocks needs a library state, so this also shows that states can be made
    // again after the release; the result has to cover all 3000 bytes.
    EXPECT_EQ(CompressSubBlocks(Plain.data(), 3000, Buffer).UnpackedSize, 3000);
}

}  // namespace
}  // namespace zeridez
