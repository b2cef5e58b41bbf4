// Test programs bind LZ4 as the real executable does: from the library link
// beside the program.
#include <gtest/gtest.h>

#include <csignal>

#include "codec/Lz4Binding.h"
#include "common/Process.h"

int main(int ArgumentCount, char** Arguments) {
    testing::InitGoogleTest(&ArgumentCount, Arguments);
    // Children that exit early must not take the test program down with them.
    std::signal(SIGPIPE, SIG_IGN);
    zeridez::LoadLz4(zeridez::ExecutableDirectory() + zeridez::Lz4LibraryName);
    const int Status = RUN_ALL_TESTS();
    zeridez::ReleaseLz4();
    return Status;
}
