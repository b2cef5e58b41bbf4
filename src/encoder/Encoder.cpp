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
    // The container is checked (container/Container.h) whenever a row may
    // rest on more than this run's own rebuild, or need more than a decoder
    // of unmarked containers knows: rows of a `.zlx` stream may name any
    // setting, which another library may rebuild otherwise, and with a
    // verdict store any row may be kept on the store's word.  Otherwise every
    // kept row was rebuilt here and the container is the unmarked one,
    // with none of the checks: an unmarked container notices
    // neither damage to its data area, gaps and raw blocks nor a decoder's
    // library that rebuilds a row otherwise.
    State.Checked = HoldsZlxFile(State.Database) || !State.Verdicts.Empty();
    if (State.Checked) WriteExtensionMarker(Output, CheckedVersion);
    EncodeRun(State);
}

}  // namespace zeridez
