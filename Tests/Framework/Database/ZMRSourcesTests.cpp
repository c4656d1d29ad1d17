// The source collection: location rules, adding, removing and refreshing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "CollectionsFixture.h"
#include "Database/ZMRNotifications.h"
#include "Database/ZMRSources.h"
#include "Notifications/NotificationCenter.h"
#include "ZMFunctionTask.h"
#include "ZMPipelineManager.h"

namespace {

using namespace CollectionsFixture;
using P = ZMRSourceLocationProblem;

TEST(ZMRSourcesRules, LocationsAreNormalizedOrRefusedWithAReason) {
    struct Case {
        std::string input, location;
        P problem;
    };
    const std::vector<Case> cases = {
        {"https://repo.example", "https://repo.example/", P::None},
        {"https://repo.example/", "https://repo.example/", P::None},
        {"  https://repo.example/debs \t\n", "https://repo.example/debs/", P::None},
        {"HTTP://Repo.Example/x", "http://Repo.Example/x/", P::None},
        {"https://repo.example:8443/~me/debs", "https://repo.example:8443/~me/debs/", P::None},
        {"https://repo.example/path?x=1", "", P::InvalidCharacters},
        {"https://user:secret@repo.example/", "", P::InvalidCharacters},
        {"https://repo.example/$(ARCH)/", "", P::InvalidCharacters},
        {"http://", "", P::SchemeOnly},
        {"https://", "", P::SchemeOnly},
        {" https:// ", "", P::SchemeOnly},
        {"https:///etc/passwd", "", P::SchemeOnly},
        {"repo.example", "", P::NoScheme},
        {"", "", P::Empty},
        {" \t", "", P::Empty},
        {"ftp://repo.example/", "", P::UnsupportedScheme},
        {"file:///etc/", "", P::UnsupportedScheme},
        {"https://repo.example/a b/", "", P::InvalidCharacters},
        {"https://repo.example/\n[trusted=yes]", "", P::InvalidCharacters},
        {"https://repo.example/\x01", "", P::InvalidCharacters},
        {"https://repo.example/\"quoted\"", "", P::InvalidCharacters},
    };
    for (const auto& c : cases) {
        auto n = ZMRSources::normalizeSourceLocation(c.input);
        EXPECT_EQ(n.problem, c.problem) << '[' << c.input << ']';
        EXPECT_EQ(n.location, c.location) << '[' << c.input << ']';
    }
}

class ZMRSourcesTest : public Database {
protected:
    ZMRSources* sources = nullptr;
    std::mutex mutex;
    std::vector<std::string> refreshed;  // locations the factory was asked for
    std::condition_variable gateChanged;
    bool gateOpen = true;

    void SetUp() override {
        Database::SetUp();
        sources = &ZMRPackageManager::sharedPackageManager().sources();
        sources->setRefreshTaskFactory([this](const std::string& location) -> ZMTaskPtr {
            {
                std::lock_guard lock(mutex);
                refreshed.push_back(location);
            }
            return ZMFunctionTask::make("test.refresh." + location, ZMPipelineSourceOps, "Refreshing " + location,
                                        [this](ZMFunctionTask&) -> std::optional<ZMError> {
                                            std::unique_lock lock(mutex);
                                            gateChanged.wait(lock, [this] { return gateOpen; });
                                            return std::nullopt;
                                        });
        });
    }
    void TearDown() override {
        openGate();
        TestSupport::waitUntil([] { return ZMPipelineManager::sharedManager().liveTaskCount() == 0; });
        Database::TearDown();
    }
    void openGate() {
        {
            std::lock_guard lock(mutex);
            gateOpen = true;
        }
        gateChanged.notify_all();
    }
    void closeGate() {
        std::lock_guard lock(mutex);
        gateOpen = false;
    }
    std::vector<std::string> refreshedLocations() {
        std::lock_guard lock(mutex);
        return refreshed;
    }
    bool addAndWait(const std::string& location, bool approval, bool originalDepictions = false) {
        std::optional<bool> stored;
        auto result = sources->addSourceWithLocation(location, approval, originalDepictions,
                                                     [&](bool s) { stored = s; });
        if (result.status != ZMRAddSourceStatus::Added) return false;
        TestSupport::waitUntil([&] { return stored.has_value(); });
        return stored.value_or(false);
    }
};

// Without a hook of its own the collection asks the platform's network check,
// which the environment can override; a hook wins over both.
TEST(ZMRSourcesReachability, ThePlatformsCheckUnlessAHookAnswers) {
    const char* saved = std::getenv("VOSTRELLE_ASSUME_REACHABLE");
    const std::string previous = saved ? saved : "";
    struct Case {
        const char* environment;
        std::optional<bool> hook;
        bool reachable;
    };
    for (const Case& c : {Case{"0", std::nullopt, false}, Case{"1", std::nullopt, true}, Case{"0", true, true},
                          Case{"1", false, false}}) {
        setenv("VOSTRELLE_ASSUME_REACHABLE", c.environment, 1);
        if (c.hook) ZMRSources::setReachabilityHook([answer = *c.hook] { return answer; });
        else ZMRSources::setReachabilityHook(nullptr);
        EXPECT_EQ(ZMRSources::isNetworkReachable(), c.reachable) << c.environment << " " << c.hook.has_value();
    }
    ZMRSources::setReachabilityHook(nullptr);
    if (saved) setenv("VOSTRELLE_ASSUME_REACHABLE", previous.c_str(), 1);
    else unsetenv("VOSTRELLE_ASSUME_REACHABLE");
}

TEST_F(ZMRSourcesTest, AddingStoresTheRecordAndRefreshesItOnceSetupIsDone) {
    preferences().setValue("setupDone", true);
    ASSERT_TRUE(addAndWait("  https://repo.example/debs  ", false, true));
    auto source = ZMRSource::objectForPrimaryKey("https://repo.example/debs/");
    ASSERT_TRUE(source);
    EXPECT_EQ(source->name, "https://repo.example/debs/");
    EXPECT_EQ(source->seeOriginalDepictions, true);
    EXPECT_EQ(source->isFollowed, false);
    EXPECT_EQ(refreshedLocations(), std::vector<std::string>{"https://repo.example/debs/"});
    EXPECT_EQ(sources->arrayOfConfiguredSources(), std::vector<std::string>{"https://repo.example/debs/"});

    // Duplicates: the same place under the other scheme, or without the final "/".
    for (const char* again : {"http://repo.example/debs/", "https://repo.example/debs", "HTTPS://repo.example/debs"}) {
        auto r = sources->addSourceWithLocation(again, true);
        EXPECT_EQ(r.status, ZMRAddSourceStatus::AlreadyConfigured) << again;
        EXPECT_FALSE(r.accepted()) << again;
    }
    auto refused = sources->addSourceWithLocation("https://", true);
    EXPECT_EQ(refused.status, ZMRAddSourceStatus::Refused);
    EXPECT_EQ(refused.problem, P::SchemeOnly);
    TestSupport::pumpMainLoop();
    EXPECT_EQ(ZMRSource::allObjects().count(), 1u);
}

TEST_F(ZMRSourcesTest, PlainHttpNeedsApprovalAndWithoutSetupNothingIsRefreshed) {
    auto r = sources->addSourceWithLocation("http://plain.example", false);
    EXPECT_EQ(r.status, ZMRAddSourceStatus::NeedsHttpApproval);
    EXPECT_EQ(r.location, "http://plain.example/");
    EXPECT_TRUE(r.accepted());
    TestSupport::pumpMainLoop();
    EXPECT_FALSE(ZMRSource::objectForPrimaryKey("http://plain.example/")) << "nothing added before approval";

    ASSERT_TRUE(addAndWait("http://plain.example", true));
    auto stored = ZMRSource::objectForPrimaryKey("http://plain.example/");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->seeOriginalDepictions, false);
    EXPECT_TRUE(refreshedLocations().empty()) << "no refresh before the first-run setup";
    EXPECT_FALSE(sources->refreshSource("http://plain.example/"));
    EXPECT_FALSE(sources->isRefreshInProgress());
}

TEST_F(ZMRSourcesTest, AuthenticationGuardsAdding) {
    preferences().setValue("AuthenticationForPackagesManagementTasks", true);
    auto noHook = sources->addSourceWithLocation("https://auth.example/", true);
    EXPECT_EQ(noHook.status, ZMRAddSourceStatus::Refused) << "no way to authenticate: not added";

    std::string reason;
    bool answer = false;
    sources->setAuthenticationHook([&](const std::string& r, std::function<void(bool)> completion) {
        reason = r;
        completion(answer);
    });
    std::optional<bool> stored;
    auto denied = sources->addSourceWithLocation("https://auth.example/", true, false, [&](bool s) { stored = s; });
    EXPECT_EQ(denied.status, ZMRAddSourceStatus::AwaitingAuthentication);
    EXPECT_EQ(reason, "Please authenticate yourself to add https://auth.example/");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return stored.has_value(); }));
    EXPECT_FALSE(*stored);
    EXPECT_FALSE(ZMRSource::objectForPrimaryKey("https://auth.example/"));

    answer = true;
    stored.reset();
    sources->addSourceWithLocation("https://auth.example/", true, false, [&](bool s) { stored = s; });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return stored.has_value(); }));
    EXPECT_TRUE(*stored);
    EXPECT_TRUE(ZMRSource::objectForPrimaryKey("https://auth.example/"));
}

TEST_F(ZMRSourcesTest, RemovingDeletesTheSourceItsPackagesVersionsAndFile) {
    storeSources({kSources[0], kSources[1]});
    auto model = generatePackages(60);
    store(model);
    realm->transactionWithBlock([&] {
        for (const auto& location : {kSources[0], kSources[1]}) {
            ZMRPackageVersion v;
            v.identifier = "com.gen.pkg0";
            v.version = "1.0";
            v.source = location;
            v.versionKey = ZMRPackageVersion::makeKey(location, v.identifier, v.version);
            realm->add(v);
        }
    });
    const std::string file = ZMRSources::packagesFilePath(kSources[1]);
    EXPECT_EQ(file, ZMPaths::subdirectory("SourcesFiles") + "/https:__beta.example_repo_-Packages");
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    TestSupport::writeFile(file, "Package: x\n");

    std::vector<std::string> purged;
    std::atomic<int> rescans{0};
    sources->setPurgeHook([&](const std::string& location) -> std::optional<ZMError> {
        purged.push_back(location);
        return std::nullopt;
    });
    sources->setStatusRescanHook([&] { ++rescans; });
    std::atomic<int> updates{0};
    std::atomic<bool> updateOnMain{false}, updateHadObject{true};
    auto token = NotificationCenter::defaultCenter().addObserver(
        ZMRSourceUpdatedNotification, NotificationCenter::Queue::Posting, [&](const Notification& n) {
            updateOnMain = Dispatch::isMainThread();
            updateHadObject = n.hasObject();
            ++updates;
        });
    std::optional<std::optional<ZMError>> outcome;
    sources->removeSourceWithLocation(kSources[1], [&](std::optional<ZMError> e) { outcome = e; });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return outcome.has_value(); }));
    EXPECT_FALSE(outcome->has_value());
    EXPECT_EQ(purged, std::vector<std::string>{kSources[1]});
    EXPECT_EQ(rescans, 1);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return updates > 0; }));
    EXPECT_TRUE(updateOnMain);
    EXPECT_FALSE(updateHadObject);
    EXPECT_FALSE(std::filesystem::exists(file));

    size_t keptExpected = 0;
    for (const auto& p : model)
        if (p.sourceLocation != kSources[1]) ++keptExpected;
    EXPECT_EQ(ZMRPackage::objectsWhere("sourceLocation = %@", kSources[1]).count(), 0u);
    EXPECT_EQ(ZMRPackage::allObjects().count(), keptExpected) << "other sources' packages stay";
    EXPECT_EQ(ZMRPackageVersion::allObjects().count(), 1u);
    EXPECT_FALSE(ZMRSource::objectForPrimaryKey(kSources[1]));
    EXPECT_TRUE(ZMRSource::objectForPrimaryKey(kSources[0]));
}

TEST_F(ZMRSourcesTest, AFailedPurgeIsReportedButTheRecordsGoAnyway) {
    storeSources({kSources[0]});
    sources->setPurgeHook([](const std::string&) -> std::optional<ZMError> {
        return ZMError::make(ZMError::CommandFailed, "helper refused");
    });
    std::optional<std::optional<ZMError>> outcome;
    sources->removeSourceWithLocation(kSources[0], [&](std::optional<ZMError> e) { outcome = e; });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return outcome.has_value(); }));
    ASSERT_TRUE(outcome->has_value()) << "a failed root command is never a success";
    EXPECT_EQ((*outcome)->code, ZMError::CommandFailed);
    EXPECT_FALSE(ZMRSource::objectForPrimaryKey(kSources[0]));
}

TEST_F(ZMRSourcesTest, RefreshAllSourcesRulesAndTheInProgressState) {
    EXPECT_FALSE(sources->refreshAllSources()) << "not before the first-run setup";
    preferences().setValue("setupDone", true);
    ZMRSources::setReachabilityHook([] { return false; });
    EXPECT_FALSE(sources->refreshAllSources()) << "not without a network";
    EXPECT_FALSE(preferences().containsKey("lastRefreshDate"));
    ZMRSources::setReachabilityHook(nullptr);

    // No sources: the refresh ends at once instead of staying "in progress".
    EXPECT_TRUE(sources->refreshAllSources());
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !sources->isRefreshInProgress(); }, std::chrono::seconds(3)));
    EXPECT_TRUE(preferences().dateForKey("lastRefreshDate").has_value());
    auto onDisk = PersistentDictionary(ZMPaths::preferencesFile());
    EXPECT_TRUE(onDisk.containsKey("lastRefreshDate")) << "saved at once";

    // Three sources: one task each; in progress until the last has ended.
    storeSources(kSources);
    closeGate();
    EXPECT_TRUE(sources->refreshAllSources());
    EXPECT_TRUE(sources->isRefreshInProgress());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return refreshedLocations().size() == 3; }));
    TestSupport::pumpMainLoop(std::chrono::milliseconds(100));
    EXPECT_TRUE(sources->isRefreshInProgress());
    EXPECT_EQ(ZMPipelineManager::sharedManager().sourceRefreshCount(), 3);
    openGate();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !sources->isRefreshInProgress(); }));
    auto asked = refreshedLocations();
    std::sort(asked.begin(), asked.end());
    auto want = kSources;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(asked, want);

    // One source, and a factory that has no task to give.
    EXPECT_TRUE(sources->refreshSource(kSources[0]));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !sources->isRefreshInProgress(); }));
    sources->setRefreshTaskFactory(nullptr);
    EXPECT_FALSE(sources->refreshSource(kSources[0]));
    EXPECT_FALSE(sources->isRefreshInProgress());
}

}  // namespace
