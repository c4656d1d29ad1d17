// The read-only clients: featured feed, news, repository directory and
// developer lookup — their requests, the records they make, and what they
// keep when a reply fails or is overtaken.
#include "Online/Services/OnlineServicesFixture.h"

using Behaviour = FakeMakerAPI::Behaviour;
using nlohmann::json;

namespace {
std::optional<std::string> fetchFeatured() {
    Answer<std::optional<std::string>> status;
    ZMFeaturedPackagesMethods::instance().fetchFeaturedPackages(status.callback());
    EXPECT_TRUE(status.wait());
    return status.value();
}
}  // namespace

TEST_F(OnlineServices, FeaturedFeedFillsFiveListsAndKeepsThemOnFailure) {
    maker->setFeatured({{"featuredTop",
                         {{{"bundle_id", "com.a"},
                           {"title", "Could be great"},
                           {"logo", "javascript:alert(1)"},
                           {"background", "https://img.example/b.png"},
                           {"description", "D"}},
                          "not an object"}},
                        {"featuredMiddle", {{{"bundle_id", "com.m"}}, {{"bundle_id", 5}}}},
                        {"mustHaveTweaks", {{{"bundle_id", "com.t"}}}},
                        {"extendApps", json::object()}});
    EXPECT_EQ(fetchFeatured(), "Success") << "\"Could\" inside the feed is just text";
    EXPECT_EQ(maker->requests("featured/featured.php").at(0).rawQuery, "key=Quendarix");
    auto& client = ZMFeaturedPackagesMethods::instance();
    ASSERT_EQ(client.packagesTop().size(), 1u);
    auto top = client.packagesTop()[0];
    EXPECT_EQ(top.title, "Could be great");
    EXPECT_EQ(top.logo, "");
    EXPECT_EQ(top.background, "https://img.example/b.png");
    EXPECT_EQ(top.repo, "");
    EXPECT_EQ(top.desc, "D");
    EXPECT_EQ(client.packagesMiddle().size(), 2u);
    EXPECT_EQ(client.packagesMiddle()[1].bundle_id, "5");
    EXPECT_EQ(client.mustHaveTweaks().size(), 1u);
    EXPECT_TRUE(client.mustHaveThemes().empty());
    EXPECT_TRUE(client.extendApps().empty());

    maker->setBehaviour("featured/featured.php", {.body = "Could not connect to the database"});
    EXPECT_EQ(fetchFeatured(), "Error");
    maker->setBehaviour("featured/featured.php", {.status = 404});
    EXPECT_EQ(fetchFeatured(), "Error");
    EXPECT_EQ(client.mustHaveTweaks().size(), 1u) << "failures keep the last feed";
    maker->clearBehaviour("featured/featured.php");
    maker->setFeatured({{"mustHaveThemes", {{{"bundle_id", "com.th"}}}}});
    EXPECT_EQ(fetchFeatured(), "Success");
    EXPECT_TRUE(client.mustHaveTweaks().empty()) << "a new feed replaces the old one whole";
    EXPECT_EQ(client.mustHaveThemes().at(0).bundle_id, "com.th");
}

TEST_F(OnlineServices, NewsReplaceTheListOrReportWhy) {
    auto fetch = [] {
        Answer<std::string> status;
        ZMNewsRetrieval::instance().fetchNewsWithCompletionHandler(status.callback());
        EXPECT_TRUE(status.wait());
        return status.value();
    };
    EXPECT_FALSE(ZMNewsRetrieval::instance().news());
    EXPECT_EQ(fetch(), "Success");
    EXPECT_TRUE(ZMNewsRetrieval::instance().news()->empty());
    maker->setNews({{{"author", "Z"}, {"title", "T"}, {"banner", "file:///etc/passwd"}, {"content", "C"}, {"date", 20}},
                    {{"title", "Second"}, {"banner", "https://img.example/n.jpg"}}});
    EXPECT_EQ(fetch(), "Success");
    auto news = *ZMNewsRetrieval::instance().news();
    ASSERT_EQ(news.size(), 2u);
    EXPECT_EQ(news[0].banner, "");
    EXPECT_EQ(news[0].date, "20");
    EXPECT_EQ(news[1].banner, "https://img.example/n.jpg");
    EXPECT_EQ(news[1].author, "");
    maker->setBehaviour("news/retrievenews.php", {.body = "<html>"});
    EXPECT_EQ(fetch(), "The server sent data that could not be read.");
    EXPECT_EQ(ZMNewsRetrieval::instance().news()->size(), 2u);
}

TEST_F(OnlineServices, DirectorySearchKeepsValidDistinctEntriesOfTheNewestReply) {
    auto& directory = ZMSearchRepositories::instance();
    Answer<std::optional<std::string>> shortText;
    directory.searchRepository("ab", [&](auto status, auto entries) {
        EXPECT_TRUE(entries.empty());
        shortText.set(status);
    });
    EXPECT_EQ(shortText.value(), "Success") << "answered at once";
    EXPECT_EQ(maker->count("reposearch/reposearch.php"), 0u);

    auto entry = [](const char* name, const char* url, json extra = json::object()) {
        json e = {{"icon", "https://i.example/i.png"},
                  {"name", name},
                  {"url", url},
                  {"description", "D"},
                  {"maintainer", "M"},
                  {"category", "C"}};
        e.update(extra);
        return e;
    };
    maker->setDirectory({entry("Dark One", "https://one.example/"), entry("Dark One", "https://one.example/"),
                         entry("Dark Two", "https://one.example/"),
                         entry("Dark Bad", "https://bad.example/", {{"maintainer", nullptr}}),
                         entry("Dark Null", "https://null.example/", {{"description", "(null)"}}),
                         entry("", "https://dark.example/"), entry("Dark File", "file:///dark/"),
                         entry("Dark Icon", "https://icon.example/", {{"icon", "javascript:x"}})});
    Answer<std::vector<ZMSearchedRepo>> found;
    directory.searchRepository("dark mode", [&](auto, auto entries) { found.set(entries); });
    ASSERT_TRUE(found.wait());
    EXPECT_EQ(maker->requests("reposearch/reposearch.php").at(0).rawQuery, "searchParam=dark+mode");
    maker->clearRequests();
    directory.searchRepository("dark", [&](auto, auto entries) { found.set(entries); });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return found.calls() == 2; }));
    std::vector<std::string> names;
    for (const auto& e : found.value()) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Dark One", "Dark Two", "Dark Icon"}));
    EXPECT_EQ(found.value().back().icon, "");
    EXPECT_EQ(directory.repositories().size(), 3u);

    // A reply overtaken by a newer search is dropped.
    maker->setBehaviour("reposearch/reposearch.php", {.hold = true});
    Answer<std::optional<std::string>> older, newer;
    directory.searchRepository("Two", [&](auto status, auto) { older.set(status); });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return maker->heldRequests("reposearch/reposearch.php").size() == 1; }));
    directory.searchRepository("Icon", [&](auto status, auto) { newer.set(status); });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return maker->heldRequests("reposearch/reposearch.php").size() == 2; }));
    maker->releaseHeld("reposearch/reposearch.php", [](const auto& r) { return r.field("searchParam") == "Icon"; });
    ASSERT_TRUE(newer.wait());
    maker->releaseHeld("reposearch/reposearch.php");
    ASSERT_TRUE(older.wait());
    EXPECT_EQ(newer.value(), "Success");
    EXPECT_EQ(older.value(), std::nullopt);
    ASSERT_EQ(directory.repositories().size(), 1u);
    EXPECT_EQ(directory.repositories()[0].name, "Dark Icon");
}

TEST_F(OnlineServices, DirectoryReportsOnlyHealthyPublicSourcesOnce) {
    auto source = [&](const std::string& location, bool failed) {
        realm->transactionWithBlock([&] {
            auto s = ZMRSource::newSourceWithLocation(location);
            s.name = "Repo";
            s.Description = "Desc";
            s.maintainer = "Maint";
            s.category = "Default";
            s.hasErrors = failed;
            realm->addOrUpdate(s);
        });
    };
    source("https://good.example/", false);
    source("https://broken.example/", true);
    source("https://user:secret@private.example/", false);
    auto& directory = ZMSearchRepositories::instance();
    directory.addRepository("https://broken.example/");
    directory.addRepository("https://user:secret@private.example/");
    directory.addRepository("short");
    Answer<std::optional<std::string>> answer;
    directory.addRepository("https://good.example/", answer.callback());
    ASSERT_TRUE(answer.wait());
    EXPECT_EQ(answer.value(), "Repository added");
    directory.addRepository("https://good.example/");
    TestSupport::pumpMainLoop(std::chrono::milliseconds(100));
    auto reports = maker->requests("reposearch/addrepo.php");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].field("key"), "Quendarix");
    EXPECT_EQ(reports[0].field("icon"), "") << "absent values go empty, never \"(null)\"";
    EXPECT_EQ(reports[0].field("url"), "https://good.example/");
    EXPECT_EQ(reports[0].field("description"), "Desc");
    EXPECT_EQ(directory.repositories().size(), 1u);
}

TEST(DeveloperProfile, TwitterValuesOpenAsAddressesOrHandlesOrNotAtAll) {
    struct Case {
        const char* value;
        std::optional<std::string> url;
        const char* handle;
    };
    for (const Case& c : {Case{"https://x.example/dev/", "https://x.example/dev/", "dev"},
                          Case{"httpster", "https://twitter.com/httpster", "httpster"},
                          Case{"@dev_1", "https://twitter.com/dev_1", "dev_1"},
                          Case{"javascript:alert(1)", std::nullopt, ""}, Case{"two words", std::nullopt, ""},
                          Case{"@", std::nullopt, ""}, Case{"", std::nullopt, ""}}) {
        ZMDeveloperProfile profile;
        profile.twitter = c.value;
        EXPECT_EQ(profile.twitterProfileURL(), c.url) << c.value;
        EXPECT_EQ(profile.twitterHandle(), c.handle) << c.value;
    }
}

TEST_F(OnlineServices, DeveloperLookupsEachGetTheirOwnProfiles) {
    maker->setDevelopers(
        {{{"developer", "Jane Roe"},
          {"twitter", "jroe"},
          {"homepage", "javascript:x"},
          {"avatar", "https://a.example/j.png"},
          {"about", nullptr}},
         {{"developer", "Janet"}, {"twitter", "https://t.example/janet"}, {"github", "https://gh.example/j"}},
         {{"developer", "Bob Stone"}, {"twitter", "http:/broken"}},
         {{"developer", "Carl"}, {"twitter", "httpster"}}});
    auto& client = ZMSearchDeveloper::instance();
    Answer<size_t> tooShort;
    client.searchDeveloper("ab",
                           [&](auto status, auto profiles) { tooShort.set(profiles.size() + (status ? 0 : 100)); });
    EXPECT_EQ(tooShort.value(), 0u);
    EXPECT_EQ(maker->count("developers/devs.php"), 0u);

    maker->setBehaviour("developers/devs.php", {.hold = true});
    std::map<std::string, Answer<std::vector<ZMDeveloperProfile>>> answers;
    for (const char* name : {"jane", "bob stone", "carl"}) answers[name];
    for (const char* name : {"jane", "bob stone", "carl"})
        client.searchDeveloper(name, [&answers, name](auto, auto profiles) { answers.at(name).set(profiles); });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return maker->heldRequests("developers/devs.php").size() == 3; }));
    for (const char* name : {"carl", "bob+stone", "jane"}) {
        maker->releaseHeld("developers/devs.php",
                           [&](const auto& r) { return r.rawQuery == std::string("searchParam=") + name; });
        TestSupport::pumpMainLoop(std::chrono::milliseconds(30));
    }
    for (auto& [name, answer] : answers) ASSERT_TRUE(answer.wait()) << name;
    auto jane = answers["jane"].value();
    ASSERT_EQ(jane.size(), 2u) << "reply order";
    EXPECT_EQ(jane[0].fullName, "Jane Roe");
    EXPECT_EQ(jane[0].twitter, "jroe");
    EXPECT_EQ(jane[0].homepage, "");
    EXPECT_EQ(jane[0].biography, "");
    EXPECT_EQ(jane[1].twitter, "https://t.example/janet");
    EXPECT_EQ(answers["bob stone"].value().at(0).twitter, "") << "a broken address is no handle";
    EXPECT_EQ(answers["carl"].value().at(0).fullName, "Carl");
    EXPECT_EQ(answers["carl"].value().at(0).twitter, "httpster") << "a handle that begins like a scheme";
    EXPECT_EQ(client.developers().size(), 2u) << "the last reply that parsed was jane's";
}
