/*
 * Turns counts of chunk fates into the words of a report. FateSummary goes through the counts by
 * index and asks FateText for the wording of each, so both rely on a fate's numeric value being
 * its index in the array.
 */
#include "formats/FateCounts.h"

namespace zeridez {

const char* FateText(TChunkFate Fate) {
    switch (Fate) {
        case TChunkFate::Pending:
            return "undecided";
        case TChunkFate::Kept:
            return "kept";
        case TChunkFate::Stored:
            return "stored";
        case TChunkFate::Linked:
            return "linked to a block not kept";
        case TChunkFate::LinkedFast:
            return "linked, fast level: cannot be rebuilt";
        case TChunkFate::LinkedDiffers:
            return "linked, not rebuilt from the 64 KiB before it";
        case TChunkFate::Differs:
            return "made another way";
        case TChunkFate::Undecodable:
            return "not decodable";
        case TChunkFate::Dictionary:
            return "dictionary";
        case TChunkFate::TooClose:
            return "too close to the end";
        case TChunkFate::Repeated:
            return "repeated signature";
        case TChunkFate::OutOfReach:
            return "too far from the stream start";
        case TChunkFate::TooLarge:
            return "past the encoder's window";
        case TChunkFate::StepFull:
            return "past the encoder's step limit";
    }
    // Reached only by a value that is none of the enumerators. With no default case above, a
    // compiler can warn when a new fate has no text.
    return "";
}

std::string FateSummary(const TFateCounts& Counts) {
    std::string Text;
    for (size_t Fate = 0; Fate < FateCount; ++Fate) {
        // The index runs in the order the enum declares its fates. FateCount is derived from
        // StepFull, so a fate added after that one would be left out here until FateCount follows
        // it.
        if (Fate == static_cast<size_t>(TChunkFate::Kept) || Counts[Fate] == 0) continue;
        Text +=
            (Text.empty() ? "" : ", ") + std::to_string(Counts[Fate]) + " " + FateText(static_cast<TChunkFate>(Fate));
    }
    return Text;
}

}  // namespace zeridez
