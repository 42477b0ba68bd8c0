// What the app keeps on disk survives the process being killed (SIGKILL) at any
// moment of a write: afterwards the store holds one whole version, old or new,
// never a torn mix.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "platform/firebase/FirestoreLocal.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "support/KillDuringWrites.h"
#include "support/TempDir.h"

using lumora::Value;
using lumora::firebase::FieldMap;
using lumora::firebase::LocalFirestore;

namespace {

using namespace std::chrono_literals;
using lumora::test::isWholeDataVersion;
using lumora::test::killDuringWrites;

// The first callback saves version n and the second checks what is left after the kill. `begun`
// counts the saves that were started, numbered from 0: with begun = 5, version 4 may have been cut
// short and version 3 was finished, so `which` must be at least begun - 2 = 3.
TEST(KillDuringWrite, UserDefaultsKeepOneWholeVersion) {
  lumora::test::TempDir dir;
  std::string path = dir.file("Library/Preferences/app.plist");
  killDuringWrites(
      [&](int n) {
        lumora::UserDefaults defaults(path);
        // Both values carry the same n, so a store holding the text of one save and the number of
        // another shows up when the check compares them.
        defaults.setObject("blob", lumora::test::dataVersion(n));
        defaults.setInteger("n", n);
        defaults.synchronize();
      },
      [&](int begun) {
        lumora::UserDefaults defaults(path);
        if (begun == 1 && !defaults.stringForKey("blob")) return;  // killed before the first save
        int which = -1;
        ASSERT_TRUE(isWholeDataVersion(defaults.stringForKey("blob").value_or(""), &which));
        EXPECT_EQ(defaults.integerForKey("n"), which);
        EXPECT_GE(which, begun - 2);  // the last finished version or the one being written
        // Values that read back well are not enough: a file set beside the store under this name
        // also counts as a failure.
        EXPECT_FALSE(std::filesystem::exists(path + ".corrupt"));
      });
}

TEST(KillDuringWrite, FilesWrittenAtomicallyKeepOneWholeVersion) {
  lumora::test::TempDir dir;
  std::string path = dir.file("state.json");
  killDuringWrites([&](int n) { lumora::writeFileAtomically(path, lumora::test::dataVersion(n)); },
                   [&](int begun) {
                     auto text = lumora::readFile(path);
                     // No file is acceptable only while the very first write was under way; from
                     // the second write on, an earlier version has to be there.
                     if (begun == 1 && !text) return;
                     ASSERT_TRUE(text);
                     int which = -1;
                     EXPECT_TRUE(isWholeDataVersion(*text, &which)) << "torn: " << text->size() << " bytes";
                   });
}

TEST(KillDuringWrite, TheEmbeddedFirestoreKeepsWholeDocuments) {
  lumora::test::TempDir dir;
  std::string path = dir.file("firestore.sqlite");
  killDuringWrites(
      [&](int n) {
        // The static opens the store on the first call and keeps it for later ones, so the writes
        // share one open database instead of reopening it for each n.
        static std::shared_ptr<LocalFirestore> db = LocalFirestore::open(path);
        // _exit ends the process at once, without destructors or exit handlers.
        if (!db) _exit(2);
        // The write is made in the call; only its completion comes later.
        db->setData("saves/slot", FieldMap{{"n", std::int64_t{n}}, {"blob", lumora::test::dataVersion(n)}},
                    [](auto) {});
      },
      [&](int begun) {
        auto db = LocalFirestore::open(path);
        ASSERT_TRUE(db);
        std::promise<std::optional<FieldMap>> got;
        // A missing snapshot and a snapshot without data both become nullopt, so the check below
        // has one case for "no document".
        db->getDocument("saves/slot", [&](auto snapshot, auto) { got.set_value(snapshot ? snapshot->data : std::nullopt); });
        auto future = got.get_future();
        // The bounded wait turns an answer that does not come into a failure instead of a hang.
        ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
        auto data = future.get();
        if (begun == 1 && !data) return;
        ASSERT_TRUE(data);
        ASSERT_EQ(data->at("blob").type(), lumora::firebase::FieldValue::Type::String);
        int which = -1;
        ASSERT_TRUE(isWholeDataVersion(data->at("blob").string(), &which));
        // `n` was written in the same setData as the blob, so it must name the version that the
        // blob turned out to be.
        EXPECT_EQ(data->at("n"), lumora::firebase::FieldValue(std::int64_t{which}));
      });
}

}  // namespace
