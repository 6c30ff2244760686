// The store semantics, run against both stores: a fresh SQLite file, and a fresh database on a
// throw-away PostgreSQL server (skipped with a message where none can be started). Then what only
// a database server brings: two position servers sharing one database, a database restarted under
// load, statement time limits and credentials kept out of messages.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "server/postgres_store.h"
#include "server/sqlite_store.h"
#include "server/server_feeds.h"
#include "server_test_support.h"
#include "support/pg_cluster.h"
#include "support/temp_dir.h"

namespace geomuxer {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using test::PgCluster;

std::filesystem::path dataDir() { return std::filesystem::path(GEOMUXER_SOURCE_DIR) / "data"; }

PositionInfo samplePosition(int second, int millisecond = 0) {
  PositionInfo p;
  p.time = *makeDateTime({2024, 5, 1, 10, 20, second, millisecond});
  p.x = 8.5f;
  p.y = 47.123f;
  p.fields = {defTime, defXY};
  return p;
}

enum class Kind { sqlite, postgres };

std::string kindName(const ::testing::TestParamInfo<Kind>& info) {
  return info.param == Kind::sqlite ? "SQLite" : "PostgreSQL";
}

/// A new empty store of `kind` under `dir`; skips the test where PostgreSQL is not available.
#define OPEN_STORE(var, kind, dir, options)                                                       \
  std::unique_ptr<Database> var;                                                                  \
  do {                                                                                            \
    if ((kind) == Kind::postgres && !PgCluster::instance().available())                          \
      GTEST_SKIP() << "No PostgreSQL server for the tests: " << PgCluster::instance().reason();   \
    var = openDatabase((kind) == Kind::postgres ? PgCluster::instance().createDatabase()          \
                                                : ((dir) / "geomuxer.db").string(),               \
                       dataDir(), options);                                                       \
  } while (false)

class StoreTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    OPEN_STORE(opened, GetParam(), dir.path(), StoreOptions{});
    m_store = std::move(opened);
  }
  Database& store() { return *m_store; }

  test::TempDir dir;
  std::unique_ptr<Database> m_store;
};

INSTANTIATE_TEST_SUITE_P(Stores, StoreTest, ::testing::Values(Kind::sqlite, Kind::postgres), kindName);

TEST_P(StoreTest, FreshStoreIsAtTheNewestSchemaAndEmpty) {
  Database& db = store();
  EXPECT_EQ(db.schemaVersion(), 3);
  EXPECT_TRUE(db.empty());
  EXPECT_TRUE(db.users().empty());
  EXPECT_FALSE(db.lastPositionOfUser(1));
  // Opening the same store again runs no script and keeps what is there.
  db.addUser({"ann", hashPassword("pw"), "", "", "", "", "", ""});
  EXPECT_FALSE(db.empty());
}

TEST_P(StoreTest, DuplicateClientNameIsRefused) {
  Database& db = store();
  db.addUser({"ann", legacyPasswordDigest("x"), "", "", "", "", "", ""});
  EXPECT_THROW(db.addUser({"ann", legacyPasswordDigest("y"), "", "", "", "", "", ""}), StoreError);
  EXPECT_EQ(db.users().size(), 1u);
}

TEST_P(StoreTest, LoginChecksNameAndPassword) {
  Database& db = store();
  const auto quoted = db.addUser({"a'b", hashPassword("secret"), "red", "", "", "", "", ""});
  const auto empty = db.addUser({"nopass", hashPassword(""), "", "", "", "", "", ""});
  EXPECT_EQ(db.checkLogin("a'b", "secret"), quoted);
  EXPECT_EQ(db.checkLogin("a'b", "Secret"), -1);
  EXPECT_EQ(db.checkLogin("A'B", "secret"), -1);  // names are exact
  EXPECT_EQ(db.checkLogin("nopass", ""), empty);
  EXPECT_EQ(db.checkLogin("nobody", ""), -1);
  EXPECT_EQ(db.checkLogin("' OR '1'='1", "secret"), -1);
}

TEST_P(StoreTest, OldDigestLogsInAndIsReplacedByArgon2id) {
  Database& db = store();
  const auto id = db.addUser({"old", "5EBE2294ECD0E0F08EAB7690D2A6EE69", "", "", "", "", "", ""});
  EXPECT_EQ(db.checkLogin("old", "Secret"), -1);
  EXPECT_EQ(db.user(id)->passwordHash, "5EBE2294ECD0E0F08EAB7690D2A6EE69");  // a failed login changes nothing
  EXPECT_EQ(db.checkLogin("old", "secret"), id);
  const std::string rehashed = db.user(id)->passwordHash;
  EXPECT_THAT(rehashed, StartsWith("$argon2id$"));
  EXPECT_TRUE(checkPassword(rehashed, "secret").matches);
  EXPECT_EQ(db.checkLogin("old", "secret"), id);
  EXPECT_EQ(db.user(id)->passwordHash, rehashed);  // done once
}

TEST_P(StoreTest, UpdateKeepsOrReplacesPasswordAndStoresEmptyTextsAsNull) {
  Database& db = store();
  const auto id = db.addUser({"ann", hashPassword("old"), "", "Ann", "", "ann@example.org", "", "note"});
  auto u = db.user(id);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->color, "");
  EXPECT_EQ(u->firstName, "Ann");
  EXPECT_FALSE(u->sureName);
  EXPECT_EQ(u->email, "ann@example.org");
  EXPECT_FALSE(u->phone);
  EXPECT_EQ(u->description, "note");

  db.updateUser(id, {"ann", "", "blue", "", "Smith", "", "", ""});
  EXPECT_EQ(db.checkLogin("ann", "old"), id);
  u = db.user(id);
  EXPECT_EQ(u->color, "blue");
  EXPECT_FALSE(u->firstName);
  EXPECT_EQ(u->sureName, "Smith");

  db.updateUser(id, {"ann", hashPassword("new"), "blue", "", "", "", "", ""});
  EXPECT_EQ(db.checkLogin("ann", "old"), -1);
  EXPECT_EQ(db.checkLogin("ann", "new"), id);
  db.updateUser(999, {"ghost", "", "", "", "", "", "", ""});  // no such client: no error
  EXPECT_EQ(db.users().size(), 1u);
}

TEST_P(StoreTest, DeleteUserKeepsOrRemovesPositions) {
  Database& db = store();
  const auto keep = db.addUser({"keep", "", "", "", "", "", "", ""});
  const auto drop = db.addUser({"drop", "", "", "", "", "", "", ""});
  db.storePosition(keep, samplePosition(1), "", "k");
  db.storePosition(drop, samplePosition(2), "", "d");
  db.deleteUser(keep, false);
  db.deleteUser(drop, true);
  EXPECT_FALSE(db.user(keep));
  EXPECT_EQ(db.positionsOfUser(keep).size(), 1u);
  EXPECT_TRUE(db.positionsOfUser(drop).empty());
  // Ids are not reused, so a new client does not inherit the kept positions.
  const auto next = db.addUser({"next", "", "", "", "", "", "", ""});
  EXPECT_GT(next, drop);
}

TEST_P(StoreTest, StorePositionWritesNullForUnflaggedMembers) {
  Database& db = store();
  PositionInfo p = samplePosition(30);
  p.altitude = 512.0f;  // not flagged: must not be stored
  p.satellites = 7;
  const auto id = db.storePosition(3, p, "", "");
  const auto row = db.position(id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->user, 3);
  EXPECT_EQ(row->datetime, "2024-05-01 10:20:30");
  EXPECT_EQ(row->lat, static_cast<double>(47.123f));
  EXPECT_EQ(row->lon, 8.5);
  EXPECT_FALSE(row->prec || row->alt || row->altPrec || row->heading || row->speed || row->vertSpeed ||
               row->geoidHeight || row->depth || row->magVar || row->sat);
  EXPECT_EQ(row->trackId, "");
  EXPECT_FALSE(row->comment);
}

TEST_P(StoreTest, StorePositionWritesEveryFlaggedMember) {
  Database& db = store();
  PositionInfo p = samplePosition(5);
  p.xyPrec = 3.5f;
  p.altitude = 512.25f;
  p.altitudePrec = 6.0f;
  p.heading = 270.5f;
  p.speed = 12.5f;
  p.vertSpeed = -0.5f;
  p.geoidHeight = 48.0f;
  p.depth = 1.5f;
  p.magVar = -2.25f;
  p.satellites = 9;
  p.fields = {defTime,     defXY,         defXYPrec, defAltitude, defAltitudePrec, defHeading,
              defSpeed,    defVertSpeed, defGeoidHeight, defDepth, defMagVar,       defSatellites};
  const auto id = db.storePosition(1, p, "first leg", "trk-1");
  const auto row = db.position(id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->prec, 3.5);
  EXPECT_EQ(row->alt, 512.25);
  EXPECT_EQ(row->altPrec, 6.0);
  EXPECT_EQ(row->heading, 270.5);
  EXPECT_EQ(row->speed, 12.5);
  EXPECT_EQ(row->vertSpeed, -0.5);
  EXPECT_EQ(row->geoidHeight, 48.0);
  EXPECT_EQ(row->depth, 1.5);
  EXPECT_EQ(row->magVar, -2.25);
  EXPECT_EQ(row->sat, 9);
  EXPECT_EQ(row->trackId, "trk-1");
  EXPECT_EQ(row->comment, "first leg");
  EXPECT_FALSE(db.position(id + 1));
}

TEST_P(StoreTest, FeedReadsFollowTracksAndTime) {
  Database& db = store();
  // Client 1 drives track A, then B; rows are stored out of time order on purpose.
  db.storePosition(1, samplePosition(20), "", "A");
  db.storePosition(1, samplePosition(10), "", "A");
  db.storePosition(1, samplePosition(40), "", "B");
  db.storePosition(1, samplePosition(30), "", "B");
  db.storePosition(2, samplePosition(50), "", "it's");
  db.deleteTrack("nothing");

  EXPECT_EQ(db.lastPositionOfUser(1)->datetime, "2024-05-01 10:20:40");
  EXPECT_FALSE(db.lastPositionOfUser(5));
  EXPECT_EQ(db.lastPositionOfTrack("A")->datetime, "2024-05-01 10:20:20");
  EXPECT_EQ(db.lastPositionOfTrack("it's")->user, 2);

  const auto a = db.track("A");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].datetime, "2024-05-01 10:20:10");
  EXPECT_EQ(a[1].datetime, "2024-05-01 10:20:20");
  const auto last = db.lastTrackOfUser(1);
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[0].trackId, "B");
  EXPECT_EQ(last[0].datetime, "2024-05-01 10:20:30");
  EXPECT_TRUE(db.lastTrackOfUser(5).empty());

  const auto tracks = db.tracksOfUser(1);
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].trackId, "A");
  EXPECT_EQ(tracks[1].trackId, "B");
  EXPECT_EQ(db.positionsOfUser(1).size(), 4u);

  db.deleteTrack("it's");
  EXPECT_TRUE(db.positionsOfUser(2).empty());
  EXPECT_EQ(db.positionsOfUser(1).size(), 4u);
}

TEST_P(StoreTest, TimesKeepTheirMilliseconds) {
  Database& db = store();
  // Three fixes within one second, stored out of order; the row keeps whole seconds in datetime.
  const auto mid = db.storePosition(1, samplePosition(30, 250), "", "A");
  db.storePosition(1, samplePosition(30, 750), "", "A");
  db.storePosition(1, samplePosition(30, 100), "", "A");
  const auto row = db.position(mid);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->datetime, "2024-05-01 10:20:30");
  EXPECT_EQ(row->msec, 250);
  EXPECT_EQ(formatIsoTimeMs(storedTime(*row)), "2024-05-01T10:20:30.250Z");

  const auto msOf = [](const std::vector<StoredPosition>& rows) {
    std::vector<int> ms;
    for (const auto& r : rows) ms.push_back(r.msec);
    return ms;
  };
  EXPECT_EQ(msOf(db.track("A")), (std::vector<int>{100, 250, 750}));
  EXPECT_EQ(msOf(db.lastTrackOfUser(1)), (std::vector<int>{100, 250, 750}));
  EXPECT_EQ(db.lastPositionOfTrack("A")->msec, 750);
  EXPECT_EQ(db.lastPositionOfUser(1)->msec, 750);

  // A later millisecond of the same second is the newest position; deleting its track falls back
  // to the latest millisecond that remains.
  db.storePosition(1, samplePosition(30, 800), "", "B");
  EXPECT_EQ(db.lastPositionOfUser(1)->trackId, "B");
  db.storePosition(1, samplePosition(30, 799), "", "C");
  EXPECT_EQ(db.lastPositionOfUser(1)->trackId, "B");
  db.deleteTrack("B");
  EXPECT_EQ(db.lastPositionOfUser(1)->trackId, "C");
  db.deleteTrack("C");
  EXPECT_EQ(db.lastPositionOfUser(1)->msec, 750);
}

TEST_P(StoreTest, ThreadsShareOneDatabase) {
  Database& db = store();
  const auto id = db.addUser({"u", hashPassword("p"), "", "", "", "", "", ""});
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      try {
        for (int i = 0; i < 100; ++i) {
          db.storePosition(id, samplePosition(i % 60), "", "track" + std::to_string(t));
          if (db.checkLogin("u", "p") != id) ++failures;
          (void)db.lastTrackOfUser(id);
        }
      } catch (const std::exception&) {
        ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(db.positionsOfUser(id).size(), 400u);
  EXPECT_EQ(db.tracksOfUser(id).size(), 4u);
}

TEST_P(StoreTest, NewestPositionFollowsTheLatestTimeWhateverTheOrderOfStoring) {
  Database& db = store();
  // Four writers store for three clients at shuffled times, equal times included.
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      try {
        for (int i = 0; i < 40; ++i) {
          const int client = 1 + static_cast<int>(random() % 3);
          db.storePosition(client, samplePosition(static_cast<int>(random() % 20)), "",
                           "track" + std::to_string(random() % 4));
        }
      } catch (const std::exception&) {
        ++failures;
      }
    });
  }
  for (auto& w : writers) w.join();
  ASSERT_EQ(failures.load(), 0);
  for (int client = 1; client <= 3; ++client) {
    SCOPED_TRACE(client);
    const auto rows = db.positionsOfUser(client);
    ASSERT_FALSE(rows.empty());
    const StoredPosition* newest = &rows.front();
    for (const auto& r : rows)
      if (std::tie(r.datetime, r.id) > std::tie(newest->datetime, newest->id)) newest = &r;
    const auto last = db.lastPositionOfUser(client);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->id, newest->id);
    const auto current = db.lastTrackOfUser(client);
    ASSERT_FALSE(current.empty());
    EXPECT_EQ(current.front().trackId, newest->trackId);
  }
}

TEST_P(StoreTest, OddTextsAreStoredNotRefused) {
  Database& db = store();
  const std::string comment = std::string("a\0b", 3) + " \xff\xfe tab\there 'quoted' \"double\" \\ \xc3\xa4";
  const auto id = db.storePosition(1, samplePosition(1), comment, "t\nrack");
  const auto row = db.position(id);
  ASSERT_TRUE(row);
  ASSERT_TRUE(row->comment);
  EXPECT_THAT(*row->comment, HasSubstr("tab\there 'quoted' \"double\" \\ \xc3\xa4"));
  EXPECT_EQ(row->trackId, "t\nrack");
  EXPECT_EQ(db.track("t\nrack").size(), 1u);
}

TEST_P(StoreTest, CopyFromSqliteKeepsIdsRowsAndTheNewestPositions) {
  SqliteStore source(dir / "source.db", dataDir());
  const auto ann = source.addUser({"ann", hashPassword("pw"), "red", "Ann", "", "a@example.org", "", ""});
  const auto gone = source.addUser({"gone", hashPassword("x"), "", "", "", "", "", ""});
  const auto bob = source.addUser({"bob", legacyPasswordDigest("pw"), "", "", "", "", "", "note"});
  PositionInfo full = samplePosition(9, 625);
  full.altitude = 512.25f;
  full.satellites = 7;
  full.fields.include(defAltitude);
  full.fields.include(defSatellites);
  for (int i = 0; i < 25; ++i) source.storePosition(ann, samplePosition(i), i % 2 ? "" : "c\t" + std::to_string(i), "A");
  source.storePosition(bob, full, "", "B");
  source.storePosition(gone, samplePosition(3), "", "G");
  source.deleteUser(gone, false);  // its positions stay, and so does its id gap

  Database& target = store();
  std::vector<std::int64_t> progress;
  const CopyCount count = copyDatabase(source, target, [&](std::int64_t n) { progress.push_back(n); }, 10);
  EXPECT_EQ(count.users, 2);
  EXPECT_EQ(count.positions, 27);
  EXPECT_EQ(progress, (std::vector<std::int64_t>{10, 20, 27}));

  const auto users = target.users();
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].id, ann);
  EXPECT_EQ(users[0].firstName, "Ann");
  EXPECT_FALSE(users[0].sureName);
  EXPECT_EQ(users[1].id, bob);
  EXPECT_EQ(users[1].description, "note");
  EXPECT_EQ(target.checkLogin("ann", "pw"), ann);
  EXPECT_EQ(target.checkLogin("bob", "pw"), bob);  // and rehashed on the way
  const auto from = source.positionsAfter(0, 100);
  const auto to = target.positionsAfter(0, 100);
  ASSERT_EQ(from.size(), to.size());
  for (std::size_t i = 0; i < from.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(to[i].id, from[i].id);
    EXPECT_EQ(to[i].user, from[i].user);
    EXPECT_EQ(to[i].datetime, from[i].datetime);
    EXPECT_EQ(to[i].msec, from[i].msec);
    EXPECT_EQ(to[i].lat, from[i].lat);
    EXPECT_EQ(to[i].alt, from[i].alt);
    EXPECT_EQ(to[i].sat, from[i].sat);
    EXPECT_EQ(to[i].comment, from[i].comment);
    EXPECT_EQ(to[i].trackId, from[i].trackId);
  }
  EXPECT_EQ(target.lastPositionOfUser(ann)->id, source.lastPositionOfUser(ann)->id);
  EXPECT_EQ(target.lastPositionOfUser(bob)->msec, 625);
  EXPECT_EQ(target.lastPositionOfUser(gone)->trackId, "G");
  // New rows continue after the copied ids.
  EXPECT_GT(target.addUser({"new", hashPassword("n"), "", "", "", "", "", ""}), bob);
  EXPECT_GT(target.storePosition(ann, samplePosition(59), "", "A"), to.back().id);
  // A second copy into the same store is refused and changes nothing.
  EXPECT_THROW(copyDatabase(source, target), StoreError);
  EXPECT_EQ(target.users().size(), 3u);
}

// ---- PostgreSQL only -----------------------------------------------------------------------

TEST(PostgresStore, LocationsAreToldApartAndPasswordsNeverShown) {
  EXPECT_TRUE(isPostgresLocation("postgresql://host/db"));
  EXPECT_TRUE(isPostgresLocation("postgres:///db"));
  EXPECT_FALSE(isPostgresLocation("/var/lib/geomuxer/postgresql.db"));
  EXPECT_FALSE(isPostgresLocation("postgresql.db"));
  EXPECT_EQ(redactedLocation("postgresql://fleet:s3cret@db.example.org:5433/geo?sslmode=require"),
            "postgresql://fleet:***@db.example.org:5433/geo?sslmode=require");
  EXPECT_EQ(redactedLocation("postgresql://db/geo?user=fleet&password=s3cret&sslmode=require"),
            "postgresql://db/geo?user=fleet&password=***&sslmode=require");
  EXPECT_EQ(redactedLocation("postgresql://fleet@db/geo"), "postgresql://fleet@db/geo");
  EXPECT_EQ(redactedLocation("/tmp/a:b@c.db"), "/tmp/a:b@c.db");

  // Nothing listens on port 1; the refusal names the place, not the password.
  const StoreOptions quick{.poolSize = 1, .acquireTimeout = std::chrono::milliseconds(2000)};
  for (const std::string location : {"postgresql://fleet:s3cretPassword@127.0.0.1:1/geo",
                                     "postgresql://127.0.0.1:1/geo?password=s3cretPassword",
                                     "postgresql://fleet:s3cretPassword@127.0.0.1:1/geo?bogus=1"}) {
    SCOPED_TRACE(location);
    try {
      (void)openDatabase(location, dataDir(), quick);
      ADD_FAILURE() << "opened";
    } catch (const StoreError& e) {
      EXPECT_THAT(e.what(), Not(HasSubstr("s3cretPassword")));
      EXPECT_THAT(e.what(), HasSubstr("127.0.0.1"));
    }
  }
}

class PostgresOnly : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PgCluster::instance().available())
      GTEST_SKIP() << "No PostgreSQL server for the tests: " << PgCluster::instance().reason();
    m_location = PgCluster::instance().createDatabase();
  }
  std::string m_location;
};

TEST_F(PostgresOnly, VersionOneDatabaseKeepsItsRowsAndGainsMilliseconds) {
  // The first schema alone, filled without this program's store.
  test::TempDir old;
  std::ifstream script(dataDir() / "dbshema/postgresql/geomuxer_1.sql");
  std::stringstream text;
  text << script.rdbuf();
  test::writeFile(old / "dbshema/postgresql/geomuxer_1.sql", text.str());
  EXPECT_EQ(openDatabase(m_location, old.path())->schemaVersion(), 1);
  const std::string inserted = PgCluster::query(
      m_location,
      "INSERT INTO users (name, password) VALUES ('old', '5EBE2294ECD0E0F08EAB7690D2A6EE69'); "
      "INSERT INTO positions (\\\"user\\\", datetime, trackid, lat, lon) VALUES (1, '2024-05-01 10:00:00', 'A', 1, 2), "
      "(1, '2024-05-01 12:00:00', 'B', 1, 2), (1, '2024-05-01 11:00:00', 'C', 1, 2);");
  ASSERT_EQ(inserted, "") << inserted;

  auto db = openDatabase(m_location, dataDir());
  EXPECT_EQ(db->schemaVersion(), 3);
  const auto rows = db->positionsOfUser(1);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].trackId, "B");
  EXPECT_EQ(rows[2].msec, 0);
  EXPECT_EQ(db->lastPositionOfUser(1)->trackId, "B");
  EXPECT_EQ(db->checkLogin("old", "secret"), 1);

  // Half a second after the newest old row is newer; what older readers see is the whole second.
  PositionInfo p = samplePosition(0);
  p.time = *makeDateTime({2024, 5, 1, 12, 0, 0, 500});
  const auto id = db->storePosition(1, p, "", "D");
  EXPECT_EQ(db->lastPositionOfUser(1)->trackId, "D");
  EXPECT_EQ(PgCluster::query(m_location, "SELECT datetime, msec FROM positions WHERE id = " + std::to_string(id)),
            "2024-05-01 12:00:00|500");
  EXPECT_EQ(openDatabase(m_location, dataDir())->schemaVersion(), 3) << "a second start runs no script";
}

TEST_F(PostgresOnly, SlowStatementIsCancelledAtTheTimeLimit) {
  StoreOptions options;
  options.statementTimeout = std::chrono::milliseconds(300);
  auto db = openDatabase(m_location, dataDir(), options);
  const auto id = db->addUser({"ann", hashPassword("pw"), "", "", "", "", "", ""});
  // Another session holds the table of newest positions; storing must wait for it, and gives up.
  const std::string name = m_location.substr(m_location.rfind('/') + 1);
  std::thread holder([&] {
    PgCluster::query(name, "BEGIN; LOCK TABLE lastpositions; SELECT pg_sleep(3); COMMIT;");
  });
  for (int i = 0; i < 100 && PgCluster::query(name, "SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = "
                                                    "l.relation WHERE c.relname = 'lastpositions' AND l.mode = "
                                                    "'AccessExclusiveLock'") != "1";
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  try {
    db->storePosition(id, samplePosition(1), "", "t");
    ADD_FAILURE() << "stored while locked";
  } catch (const PostgresError& e) {
    EXPECT_EQ(e.sqlState(), "57014") << e.what();  // query_canceled
  }
  holder.join();
  // Nothing half-stored, and the pool's connection still works.
  EXPECT_TRUE(db->positionsOfUser(id).empty());
  db->storePosition(id, samplePosition(2), "", "t");
  EXPECT_EQ(db->positionsOfUser(id).size(), 1u);
}

httplib::MultipartFormDataItems positionForm(int client, int n) {
  // Distinct times per client and post, so every stored row can be traced to its post.
  const int seconds = n % 60;
  const int minutes = (n / 60) % 60;
  char datetime[32];
  std::snprintf(datetime, sizeof datetime, "2024-05-01T%02d:%02d:%02dZ", 10 + n / 3600, minutes, seconds);
  return {{"datetime", datetime, "", ""},
          {"lat", std::to_string(client), "", ""},
          {"lon", "8.5", "", ""},
          {"trackid", "run" + std::to_string(client) + "-" + std::to_string(n / 25), "", ""},
          {"comment", std::to_string(client) + "/" + std::to_string(n), "", ""}};
}

/// A position server with its own store on `location`.
struct ServerOnStore {
  ServerOnStore(const std::string& location, StoreOptions options) : store(openDatabase(location, dataDir(), options)) {
    test::writeFile(dir / "http" / "index.html", "<html></html>");
    server = std::make_unique<PositionServer>(current, store.get(), [this](const std::string& line) { log.add(line); });
    PositionServerConfig config;
    config.port = 0;
    config.bindAddress = "127.0.0.1";
    config.webRoot = dir / "http";
    config.storeRetryAfter = std::chrono::seconds(1);
    server->setConfig(config);
    server->start();
  }
  ~ServerOnStore() { server->stop(); }
  [[nodiscard]] httplib::Client client(const std::string& user) const {
    httplib::Client c("127.0.0.1", server->port());
    c.set_basic_auth(user, "pw");
    c.set_read_timeout(15, 0);
    c.set_connection_timeout(5, 0);
    return c;
  }

  test::TempDir dir;
  CurrentPosition current;
  std::unique_ptr<Database> store;
  test::LogRecorder log;
  std::unique_ptr<PositionServer> server;
};

TEST_F(PostgresOnly, TwoServersOnOneDatabaseShowTheSameRowsAndOneCurrentTrackPerClient) {
  StoreOptions options;
  options.poolSize = 3;
  ServerOnStore a(m_location, options);
  ServerOnStore b(m_location, options);  // finds the schema made by the first, runs no script
  constexpr int kClients = 4;
  constexpr int kPosts = 60;
  for (int c = 1; c <= kClients; ++c) a.store->addUser({"c" + std::to_string(c), hashPassword("pw"), "", "", "", "", "", ""});

  // Each client posts alternately to both servers, from its own thread.
  std::atomic<int> refused{0};
  std::vector<std::thread> clients;
  for (int c = 1; c <= kClients; ++c) {
    clients.emplace_back([&, c] {
      httplib::Client toA = a.client("c" + std::to_string(c));
      httplib::Client toB = b.client("c" + std::to_string(c));
      for (int n = 0; n < kPosts; ++n) {
        auto res = (n % 2 ? toB : toA).Post("/onclientpos", positionForm(c, n));
        if (!res || res->status != 200) ++refused;
      }
    });
  }
  for (auto& t : clients) t.join();
  ASSERT_EQ(refused.load(), 0);

  for (int c = 1; c <= kClients; ++c) {
    SCOPED_TRACE(c);
    const auto rows = a.store->positionsOfUser(c);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kPosts));
    std::set<std::string> comments;
    for (const auto& r : rows) comments.insert(r.comment.value_or(""));
    EXPECT_EQ(comments.size(), static_cast<std::size_t>(kPosts));  // every post once
    // The feeds of both servers agree, and the current track is the one of the last post.
    const std::string query = "?user=" + std::to_string(c);
    httplib::Client fromA = a.client("c1");
    httplib::Client fromB = b.client("c1");
    for (const char* document : {"/admin/tracks.xml", "/admin/lasttrack.xml", "/admin/clienttracks.xml",
                                 "/admin/lastpos.xml"}) {
      auto ra = fromA.Get(std::string(document) + query);
      auto rb = fromB.Get(std::string(document) + query);
      ASSERT_TRUE(ra && rb);
      EXPECT_EQ(ra->status, 200) << document;
      EXPECT_EQ(ra->body, rb->body) << document;
    }
    EXPECT_EQ(b.store->lastPositionOfUser(c)->comment, std::to_string(c) + "/" + std::to_string(kPosts - 1));
    EXPECT_EQ(b.store->lastTrackOfUser(c).size(), static_cast<std::size_t>(kPosts % 25 ? kPosts % 25 : 25));
  }
  const std::string name = m_location.substr(m_location.rfind('/') + 1);
  EXPECT_EQ(PgCluster::query(name, "SELECT count(*), count(DISTINCT \\\"user\\\") FROM lastpositions"), "4|4");
}

// Every worker waits for the database and the queue is full: a further complete request is
// answered 503 at once, and what was taken in is stored once the database answers again.
TEST_F(PostgresOnly, FullQueueAnswers503AtOnceWhileWorkersWaitForTheDatabase) {
  StoreOptions options;
  options.statementTimeout = std::chrono::seconds(60);
  ServerOnStore server(m_location, options);
  PositionServerConfig config = server.server->config();
  config.workers = 2;
  config.maxQueued = 2;
  config.storeRetryAfter = std::chrono::seconds(30);  // told apart from the queue's "1"
  server.server->stop();
  server.server->setConfig(config);
  server.server->start();
  server.store->addUser({"c1", hashPassword("pw"), "", "", "", "", "", ""});
  const std::string name = m_location.substr(m_location.rfind('/') + 1);
  std::thread holder([&] { PgCluster::query(name, "BEGIN; LOCK TABLE lastpositions; SELECT pg_sleep(60); COMMIT;"); });
  const auto count = [&](const std::string& where) {
    return PgCluster::query(name, "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND " + where);
  };
  for (int i = 0; i < 200 && count("query LIKE '%pg_sleep(60)%' AND wait_event = 'PgSleep'") != "1"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

  std::mutex mutex;
  std::vector<std::pair<int, std::string>> answers;  // status, Retry-After
  std::vector<std::thread> posters;
  const auto post = [&](int n) {
    posters.emplace_back([&, n] {
      auto res = server.client("c1").Post("/onclientpos", positionForm(1, n));
      std::lock_guard lock(mutex);
      answers.emplace_back(res ? res->status : 0, res ? res->get_header_value("Retry-After") : "");
    });
  };
  const auto answered = [&] {
    std::lock_guard lock(mutex);
    return answers.size();
  };
  post(0);
  post(1);
  for (int i = 0; i < 500 && count("wait_event_type = 'Lock'") != "2"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(count("wait_event_type = 'Lock'"), "2") << "the workers are not waiting for the database";
  for (int n = 2; n < 7; ++n) post(n);  // two fit the queue, three do not
  for (int i = 0; i < 500 && answered() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(answers.size(), 3u);
    for (const auto& [status, retryAfter] : answers) {
      EXPECT_EQ(status, 503);
      EXPECT_EQ(retryAfter, "1");
    }
  }
  EXPECT_EQ(count("wait_event_type = 'Lock'"), "2");  // answered while the workers still wait
  PgCluster::query(name, "SELECT pg_cancel_backend(pid) FROM pg_stat_activity WHERE query LIKE '%pg_sleep(60)%' "
                         "AND pid <> pg_backend_pid()");
  holder.join();
  for (auto& t : posters) t.join();
  int stored = 0;
  for (const auto& [status, retryAfter] : answers) stored += status == 200 ? 1 : 0;
  EXPECT_EQ(stored, 4);
  EXPECT_EQ(server.store->positionsOfUser(1).size(), 4u);
}

TEST_F(PostgresOnly, DatabaseRestartedUnderLoadLosesNoAcknowledgedPost) {
  StoreOptions options;
  options.poolSize = 2;
  options.acquireTimeout = std::chrono::milliseconds(2000);
  ServerOnStore server(m_location, options);
  constexpr int kClients = 3;
  for (int c = 1; c <= kClients; ++c)
    server.store->addUser({"c" + std::to_string(c), hashPassword("pw"), "", "", "", "", "", ""});

  std::atomic<bool> stop{false};
  std::atomic<int> unavailable{0};
  std::atomic<int> withRetryAfter{0};
  std::mutex ackMutex;
  std::set<std::string> acknowledged;
  std::vector<std::thread> clients;
  for (int c = 1; c <= kClients; ++c) {
    clients.emplace_back([&, c] {
      httplib::Client poster = server.client("c" + std::to_string(c));
      for (int n = 0; !stop && n < 3000; ++n) {
        auto res = poster.Post("/onclientpos", positionForm(c, n));
        if (res && res->status == 200) {
          std::lock_guard lock(ackMutex);
          acknowledged.insert(std::to_string(c) + "/" + std::to_string(n));
        } else if (res && res->status == 503) {
          ++unavailable;
          if (res->get_header_value("Retry-After") == "1") ++withRetryAfter;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      }
    });
  }
  const auto ackCount = [&] {
    std::lock_guard lock(ackMutex);
    return acknowledged.size();
  };
  for (int i = 0; i < 200 && ackCount() < 30; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(PgCluster::instance().stopServer());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const int duringOutage = unavailable.load();
  ASSERT_TRUE(PgCluster::instance().startServer());
  const std::size_t afterRestart = ackCount();
  for (int i = 0; i < 400 && ackCount() < afterRestart + 30; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  for (auto& t : clients) t.join();

  EXPECT_GT(duringOutage, 0) << "no post was refused while the database was down";
  EXPECT_EQ(withRetryAfter.load(), unavailable.load());
  EXPECT_GE(ackCount(), afterRestart + 30) << "intake did not recover after the restart";
  std::set<std::string> stored;
  for (int c = 1; c <= kClients; ++c)
    for (const auto& row : server.store->positionsOfUser(c)) stored.insert(row.comment.value_or(""));
  for (const auto& ack : acknowledged) EXPECT_TRUE(stored.count(ack)) << "acknowledged post " << ack << " lost";
  bool loggedFailure = false;
  for (const auto& line : server.log.lines()) loggedFailure = loggedFailure || line.rfind("SQL ERROR: ", 0) == 0;
  EXPECT_TRUE(loggedFailure);
}

}  // namespace
}  // namespace geomuxer
