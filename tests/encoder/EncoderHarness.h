// Running the encoder in memory, reading its containers, and the LZ4 pieces
// that the encoder tests build their inputs from.
//
// `EncodeChecked` is the entry of most tests: it encodes on one and on
// several processors (the container must not depend on the count), decodes
// the container with the real decoder on one and several processors, and
// expects the input back; then it returns the container for the test's own
// assertions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "buffers/MemoryStream.h"
#include "support/ContainerBuilder.h"
#include "support/Fixture.h"

namespace zeridez::testing_encoder {

using fixture::Concat;
using fixture::Slice;
using fixture::TBytes;
using TContainerWriter = fixture::TContainerBuilder;

TBytes StreamBytes(TMemoryStream& Stream);
void LoadStream(TMemoryStream& Stream, const TBytes& Bytes);

// One run of Encode over Input, with the database below DatabaseDirectory.
TBytes EncodeBytes(const TBytes& Input, const std::string& DatabaseDirectory, int32_t Processors);
TBytes DecodeBytes(const TBytes& Container, int32_t Processors);

// Encodes with 1 and 4 processors, expects equal containers, and expects the
// decoder (1 and 4 processors) to give Input back.  Returns the container.
TBytes EncodeChecked(const TBytes& Input, const std::string& DatabaseDirectory);

// Writes the verdict store of the bound library into DatabaseDirectory for
// the chunks of Streams that rebuild (as zeridez-db's add would), and returns
// how many it holds.
size_t WriteVerdicts(const std::string& DatabaseDirectory, const fixture::TStreamList& Streams);

// A container, block by block, as a test wants to look at it.
struct TRowView {
    uint16_t Type;  // behind the escape, 0x1F00 + its second byte
    int32_t Size;
};
struct TBlockView {
    bool Marker = false;  // the extension marker, as the first block
    bool Raw = false;
    TBytes RawBytes;             // raw block
    std::vector<TRowView> Rows;  // stream block
    int64_t Total = 0;
    size_t DataAt = 0;  // where the data area lies in the container
    std::vector<TBytes> Gaps;
};
// Reads a whole container written by the encoder; a malformed one fails the
// calling test.
std::vector<TBlockView> ReadContainer(const TBytes& Container);

// A chunk the container should carry: where its packed bytes lie in the
// input, and what they decode to.
struct TKept {
    int64_t Start;
    int64_t End;
    uint8_t Type;
    TBytes Plain;
};

// Record Record of Stream, whose signature lies at StreamStart of the input.
TKept KeptChunk(const fixture::TStreamBuilder& Stream, int64_t StreamStart, size_t Record);

// The container of an input shorter than one window step whose kept chunks
// are Kept: one stream block with the raw bytes around them, or one raw block;
// with Checked, the checked container of the same blocks.
TBytes OneStepContainer(const TBytes& Input, const std::vector<TKept>& Kept, bool Checked = false);

// A sub-block chunk whose sub-blocks are compressed independently, each at
// its own level (not as one linked stream): it decodes like any sub-block
// chunk, and is what the program makes only where the plain bytes of a block
// owe nothing to the blocks before it and the level is 12.
TBytes IndependentSubBlocks(const std::vector<std::pair<TBytes, int>>& Blocks);

// Offset of sub-block Index's packed bytes (after its header) in Chunk, and
// their length.
std::pair<int32_t, int32_t> SubBlockAt(const TBytes& Chunk, int Index);

}  // namespace zeridez::testing_encoder
