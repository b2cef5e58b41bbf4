// Encode mode's entry: the run's state, its database and its verdict store, then the pipeline (Pipeline.cpp).
#include "encoder/Encoder.h"

#include <optional>

#include "codec/LibraryIdentity.h"
#include "container/Container.h"
#include "database/Database.h"
#include "database/VerdictStore.h"
#include "encoder/Pipeline.h"
#include "encoder/EncoderState.h"

namespace zeridez {

namespace {

// The store of the bound library's identity, if the database has any store
// at all: without one the identity's compressions are not worth their
// milliseconds.  A store that cannot be read, or one larger than
// MostVerdictFileSize, is no store.  Its verdicts are hints that the run
// checks by a sample (Verify.cpp).
TVerdictStore LoadVerdicts(const std::string& DatabaseDirectory) {
    try {
        if (ListVerdictStores(DatabaseDirectory).empty()) return {};
        const std::optional<TSha256> Identity = ComputeLibraryIdentity();
        return Identity ? LoadVerdictStore(DatabaseDirectory, *Identity) : TVerdictStore();
    } catch (...) {
        return {};
    }
}

}  // namespace

void Encode(TStream& Input, TStream& Output, int32_t Processors, const std::string& DatabaseDirectory) {
    TEncoderState State(Input, Output, Processors);
    State.Database = LoadDatabase(DatabaseDirectory);
    State.Verdicts = LoadVerdicts(DatabaseDirectory);
    // Rows of a `.zlx` stream may name any setting, which only a decoder that
    // knows the marker reads right; without one the container is as it
    // always was.
    if (HoldsZlxFile(State.Database)) WriteExtensionMarker(Output);
    EncodeRun(State);
}

}  // namespace zeridez
