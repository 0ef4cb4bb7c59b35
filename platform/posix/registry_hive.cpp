/*
 * Keeps the tree of keys and values of a root key in an SQLite file that is opened on first use.
 * Reads go through ReadConnection, which reports a missing file instead of creating it, while
 * CreateKey and SetValue go through WriteConnection, which creates it. Changes run inside a
 * TTransaction and commit at the end, so an exception or an early return rolls them back. Keys are
 * passed around as row ids, and names are matched by their folded form. Helpers such as
 * CreateChild and CopyTree open no transaction and rely on the caller's.
 */
#include "platform/posix/registry_hive.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/code_page.h"

namespace olm::platform {

namespace fs = std::filesystem;

namespace {

// Enforced by CreatePath and CopyTree, which also bounds the recursion of CopyTree.
constexpr int MaxKeyDepth = 512;                   // levels below the root key
constexpr int BusyTimeoutMs = 30000;
constexpr int SchemaVersion = 1;
constexpr int HiveApplicationId = 0x4F4C4D52;  // "OLMR": marks our hive files

std::string UserHomeFolder() {
  // An empty HOME counts as unset and falls through to the password database.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  throw ERegistryException("Cannot locate the registry: the home folder is unknown");
}

// Creates `dir` and its missing parents, each with mode 0700.
void CreateFolder(const fs::path& dir) {
  std::error_code ec;
  // The recursion ends at an existing folder or at the empty parent of a relative path. With only
  // /a present, /a/b/c makes /a/b first, then /a/b/c.
  if (dir.empty() || fs::is_directory(dir, ec)) return;
  CreateFolder(dir.parent_path());
  // EEXIST is accepted because another process may have made the folder after the test above.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw ERegistryException("Cannot create the registry folder '" + dir.string() +
                             "': " + std::strerror(errno));
}

// Creates the hive file with mode 0600 unless it exists.
void CreateHiveFile(const fs::path& file) {
  // O_EXCL leaves an existing hive unopened and its mode unchanged. Opening and closing it here
  // would also drop the POSIX locks that this process may hold on it through SQLite.
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    fchmod(fd, 0600);  // whatever the umask left
    close(fd);
    return;
  }
  if (errno != EEXIST)
    throw ERegistryException("Cannot create the registry hive '" + file.string() +
                             "': " + std::strerror(errno));
}

}  // namespace

std::unique_ptr<IRegistryStore> OpenRegistryStore(TRootKey root) {
  return std::make_unique<THive>(HiveFile(root));
}

fs::path HiveFile(TRootKey root) {
  const std::string fileName = std::string(RootKeyName(root)) + ".db";
  // The override applies to every root key, so it is tested before the fixed folder below.
  if (const char* dir = std::getenv("OLM_REGISTRY_DIR"); dir && *dir)
    return fs::path(dir) / fileName;
  if (root == TRootKey::LocalMachine) return fs::path("/etc/olm/registry") / fileName;
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the XDG rules say.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const fs::path base =
      config && *config == '/' ? fs::path(config) : fs::path(UserHomeFolder()) / ".config";
  return base / "olm" / "registry" / fileName;
}

// ---------------------------------------------------------------------------------
// SQLite plumbing

class THive::TStatement {
 public:
  TStatement(const THive& hive, const char* sql) : FHive(hive) {
    // On an error SQLite leaves FStmt null, so nothing leaks although the destructor does not run
    // when Fail throws here.
    if (sqlite3_prepare_v2(hive.FDb, sql, -1, &FStmt, nullptr) != SQLITE_OK)
      hive.Fail("cannot prepare a query");
  }
  ~TStatement() { sqlite3_finalize(FStmt); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  // Parameter indexes count from 1, the result columns of Int and Bytes from 0.
  TStatement& Bind(int index, std::int64_t value) {
    Check(sqlite3_bind_int64(FStmt, index, value));
    return *this;
  }
  TStatement& BindText(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so a temporary argument may be gone
    // before Step.
    Check(sqlite3_bind_text(FStmt, index, text.data(), static_cast<int>(text.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  TStatement& BindBlob(int index, std::string_view data) {
    // A zero-length blob bound from a null pointer would be NULL, not empty.
    Check(data.empty() ? sqlite3_bind_zeroblob(FStmt, index, 0)
                       : sqlite3_bind_blob(FStmt, index, data.data(), static_cast<int>(data.size()),
                                           SQLITE_TRANSIENT));
    return *this;
  }

  // True while a row is available.
  bool Step() {
    const int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) FHive.Fail("query failed");
    return false;
  }
  void Run() {
    while (Step()) {
    }
  }

  std::int64_t Int(int column) const { return sqlite3_column_int64(FStmt, column); }
  std::string Bytes(int column) const {
    // The blob is fetched before its size, the order SQLite asks for. A zero-length blob comes
    // back as a null pointer, hence the test below.
    const void* data = sqlite3_column_blob(FStmt, column);
    const int size = sqlite3_column_bytes(FStmt, column);
    return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size))
                : std::string();
  }

 private:
  void Check(int rc) const {
    if (rc != SQLITE_OK) FHive.Fail("cannot bind a query parameter");
  }

  const THive& FHive;
  sqlite3_stmt* FStmt = nullptr;
};

// BEGIN IMMEDIATE takes the write lock at once (waiting up to the busy timeout), so a
// transaction never has to upgrade a read lock and cannot deadlock with another
// writer. Rolled back unless committed.
class THive::TTransaction {
 public:
  explicit TTransaction(THive& hive) : FHive(hive) {
    if (sqlite3_exec(hive.FDb, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
      hive.Fail("cannot start a write transaction");
  }
  // Statements declared after the transaction are finalized before this runs, since locals are
  // destroyed in reverse order.
  ~TTransaction() {
    if (!FDone) sqlite3_exec(FHive.FDb, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  TTransaction(const TTransaction&) = delete;
  TTransaction& operator=(const TTransaction&) = delete;

  void Commit() {
    // When COMMIT fails, FDone stays false and the destructor still rolls back.
    if (sqlite3_exec(FHive.FDb, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
      FHive.Fail("cannot commit a write transaction");
    FDone = true;
  }

 private:
  THive& FHive;
  bool FDone = false;
};

THive::THive(fs::path file) : FFile(std::move(file)) {}

THive::~THive() { sqlite3_close_v2(FDb); }

void THive::Fail(std::string_view what) const {
  std::string text = "Registry hive '" + FFile.string() + "': " + std::string(what);
  // OK, ROW and DONE mean that a check of this class failed, not SQLite, so no SQLite text is
  // added. The text is built before unwinding starts a rollback, so it still describes the failed
  // call.
  const int code = FDb ? sqlite3_errcode(FDb) : SQLITE_OK;
  if (code != SQLITE_OK && code != SQLITE_ROW && code != SQLITE_DONE)
    text += std::string(": ") + sqlite3_errmsg(FDb);
  throw ERegistryException(text);
}

// A read can also write: Connect sets up the schema when the file exists but is blank.
sqlite3* THive::ReadConnection() {
  if (!FDb) {
    std::error_code ec;
    if (!fs::exists(FFile, ec)) return nullptr;
    Connect();
  }
  return FDb;
}

sqlite3* THive::WriteConnection() {
  if (!FDb) {
    CreateFolder(FFile.parent_path());
    CreateHiveFile(FFile);
    Connect();
  }
  return FDb;
}

void THive::Connect() {
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a file that vanished in the meantime is an error; SQLite never
  // creates one with permissions other than those of CreateHiveFile.
  if (sqlite3_open_v2(FFile.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::string text = "Cannot open the registry hive '" + FFile.string() + "'";
    if (db) text += std::string(": ") + sqlite3_errmsg(db);
    // A failed open usually still returns a handle, which carries the message and has to be
    // closed.
    sqlite3_close_v2(db);
    throw ERegistryException(text);
  }
  // Set before the setup is complete because TStatement, TTransaction and Fail work through FDb.
  // The catch block resets it, so a later call connects afresh instead of using a half-configured
  // connection.
  FDb = db;
  try {
    sqlite3_extended_result_codes(FDb, 1);
    sqlite3_busy_timeout(FDb, BusyTimeoutMs);
    // Foreign keys drop the values of a deleted key and refuse children of a key
    // that another connection has deleted.
    if (sqlite3_exec(FDb, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr) != SQLITE_OK)
      Fail("cannot configure the connection");
    // Comes last: it may have to wait for a lock, and SQLite ignores a change of foreign_keys
    // inside a transaction.
    InitSchema();
  } catch (...) {
    sqlite3_close_v2(FDb);
    FDb = nullptr;
    throw;
  }
}

// Checks without the write lock first, so an initialized hive costs one query, then again under
// the lock. Two processes may both find a blank file; the second to get the lock then reads
// version 1 and leaves the tables alone.
void THive::InitSchema() {
  // One statement, so that the three readings come from one snapshot of the file.
  const auto checkOwnFile = [this] {
    TStatement query(*this,
                     "SELECT (SELECT application_id FROM pragma_application_id),"
                     " (SELECT user_version FROM pragma_user_version),"
                     " (SELECT count(*) FROM sqlite_master)");
    if (!query.Step()) Fail("cannot read the hive's header");
    const std::int64_t appId = query.Int(0);
    const std::int64_t version = query.Int(1);
    if (appId != 0 && appId != HiveApplicationId) Fail("the file is not a registry hive");
    if (version > SchemaVersion) Fail("the hive was written by a newer program");
    // An application id of 0 is SQLite's default, so it is accepted only in a file without tables.
    if (appId == 0 && query.Int(2) != 0) Fail("the file is not a registry hive");
    return version == SchemaVersion;
  };
  if (checkOwnFile()) return;
  // SQLite falls back to a read-only connection for a write-protected file. That is enough to read
  // an initialized hive but not to create the tables.
  if (sqlite3_db_readonly(FDb, "main") == 1) Fail("the hive is empty and cannot be written");
  // The default rollback journal, unlike WAL, also works on network file systems
  // (home folders on NFS) and needs no shared-memory file.
  TTransaction tx(*this);
  if (checkOwnFile()) return;  // another process was quicker
  // Lookups use fold, while name keeps the spelling. UNIQUE(parent, fold) bars siblings whose
  // names fold alike and gives FindChild its index. The last statement adds the root key; its NULL
  // parent is where the upward walks end.
  static const char* const schema =
      "CREATE TABLE keys("
      " id INTEGER PRIMARY KEY AUTOINCREMENT,"  // ids are never reused
      " parent INTEGER REFERENCES keys(id),"
      " name TEXT NOT NULL, fold TEXT NOT NULL,"
      " UNIQUE(parent, fold));"
      "CREATE TABLE vals("
      " id INTEGER PRIMARY KEY,"
      " key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
      " name TEXT NOT NULL, fold TEXT NOT NULL,"
      " type INTEGER NOT NULL, data BLOB NOT NULL,"
      " UNIQUE(key, fold));"
      "INSERT INTO keys(id, parent, name, fold) VALUES(1, NULL, '', '');";
  if (sqlite3_exec(FDb, schema, nullptr, nullptr, nullptr) != SQLITE_OK)
    Fail("cannot create the hive's tables");
  // Both marks are stored in the database header and belong to the transaction, so other processes
  // see the tables and marks together or not at all.
  const std::string marks = "PRAGMA application_id=" + std::to_string(HiveApplicationId) +
                            "; PRAGMA user_version=" + std::to_string(SchemaVersion);
  if (sqlite3_exec(FDb, marks.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    Fail("cannot mark the hive");
  tx.Commit();
}

// ---------------------------------------------------------------------------------
// Keys

std::optional<TKeyId> THive::FindChild(TKeyId parent, std::string_view name) {
  TStatement query(*this, "SELECT id FROM keys WHERE parent=?1 AND fold=?2");
  query.Bind(1, parent).BindText(2, FoldName(name));
  if (!query.Step()) return std::nullopt;
  return query.Int(0);
}

// Needs the caller's write transaction: otherwise another process could add the name between
// lookup and insert, and the UNIQUE constraint would fail. An existing key is returned with its
// stored spelling unchanged.
TKeyId THive::CreateChild(TKeyId parent, std::string_view name) {
  if (const std::optional<TKeyId> existing = FindChild(parent, name)) return *existing;
  TStatement insert(*this, "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)");
  insert.Bind(1, parent).BindText(2, name).BindText(3, FoldName(name)).Run();
  return sqlite3_last_insert_rowid(FDb);
}

// Levels from the root key (the root is 0); raises when the key no longer exists.
int THive::KeyDepth(TKeyId key) {
  // The chain includes the key itself: the root gives 1 row and depth 0, a key two levels down
  // gives 3 rows and depth 2.
  TStatement query(*this,
                   "WITH RECURSIVE up(id, parent) AS ("
                   " SELECT id, parent FROM keys WHERE id=?1"
                   " UNION ALL SELECT k.id, k.parent FROM keys k JOIN up ON k.id=up.parent)"
                   " SELECT count(*) FROM up");
  query.Bind(1, key);
  const std::int64_t count = query.Step() ? query.Int(0) : 0;
  if (count == 0)
    throw ERegistryException("Registry hive '" + FFile.string() + "': the key has been deleted");
  return static_cast<int>(count - 1);
}

bool THive::IsInside(TKeyId key, TKeyId ancestor) {
  // The walk starts with the key itself, so a key counts as inside itself.
  TStatement query(*this,
                   "WITH RECURSIVE up(id, parent) AS ("
                   " SELECT id, parent FROM keys WHERE id=?1"
                   " UNION ALL SELECT k.id, k.parent FROM keys k JOIN up ON k.id=up.parent)"
                   " SELECT 1 FROM up WHERE id=?2");
  query.Bind(1, key).Bind(2, ancestor);
  return query.Step();
}

TKeyId THive::CreatePath(TKeyId base, const std::vector<std::string>& segments) {
  for (const std::string& name : segments) CheckKeyName(name);
  // KeyDepth also raises when the base is gone. A base at depth 510 takes 2 segments (512) but not
  // 3 (513); segments that exist already count too.
  if (KeyDepth(base) + static_cast<int>(segments.size()) > MaxKeyDepth)
    throw ERegistryException("Registry key path is too deep (more than 512 levels)");
  TKeyId key = base;
  for (const std::string& name : segments) key = CreateChild(key, name);
  return key;
}

std::optional<TKeyId> THive::FindKey(TKeyId base, const std::vector<std::string>& segments) {
  if (!ReadConnection()) {
    if (base == RootKeyId && segments.empty()) return RootKeyId;
    return std::nullopt;
  }
  // With no segments nothing else would notice that the base has been deleted.
  if (segments.empty()) {
    TStatement query(*this, "SELECT 1 FROM keys WHERE id=?1");
    query.Bind(1, base);
    return query.Step() ? std::optional<TKeyId>(base) : std::nullopt;
  }
  std::optional<TKeyId> key = base;
  // A deleted base needs no test here: no key has it as parent, so the first lookup finds nothing.
  for (const std::string& name : segments) {
    key = FindChild(*key, name);
    if (!key) break;
  }
  return key;
}

TKeyId THive::CreateKey(TKeyId base, const std::vector<std::string>& segments) {
  // Must come before the transaction, whose constructor uses FDb directly.
  WriteConnection();
  TTransaction tx(*this);
  const TKeyId key = CreatePath(base, segments);
  tx.Commit();
  return key;
}

bool THive::DeleteKey(TKeyId base, const std::vector<std::string>& segments) {
  // ReadConnection suffices: a missing file is not created just to delete nothing.
  if (segments.empty() || !ReadConnection()) return false;
  TTransaction tx(*this);
  const std::optional<TKeyId> key = FindKey(base, segments);
  if (!key) return false;
  // Gathers the whole subtree and deletes it in one statement. SQLite checks the parent references
  // when the statement ends, so the order of the rows does not matter; the values go by cascade.
  TStatement erase(*this,
                   "WITH RECURSIVE sub(id) AS ("
                   " SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent=sub.id)"
                   " DELETE FROM keys WHERE id IN (SELECT id FROM sub)");
  erase.Bind(1, *key).Run();
  tx.Commit();
  return true;
}

bool THive::CopyKey(TKeyId srcBase, const std::vector<std::string>& source, TKeyId dstBase,
                    const std::vector<std::string>& dest, const TCopyKeyProgress& progress) {
  if (!ReadConnection()) return false;  // an empty hive has nothing to copy
  TTransaction tx(*this);
  const std::optional<TKeyId> src = FindKey(srcBase, source);
  if (!src) return false;
  const TKeyId dst = CreatePath(dstBase, dest);
  // The destination is created first because the test needs its id; raising rolls it back. Copying
  // A to A\B finds A above B and raises, as does copying A onto itself.
  if (IsInside(dst, *src))
    throw ERegistryException("Cannot copy a registry key into itself or into one of its subkeys");
  CopyTree(*src, dst, KeyDepth(dst), std::string(), progress);
  tx.Commit();
  return true;
}

// The path is empty for the source itself, then for example A and A\B. The callback runs inside
// the transaction: its exception undoes the whole copy, and a change it makes through this object
// fails because SQLite does not nest BEGIN.
void THive::CopyTree(TKeyId src, TKeyId dst, int dstDepth, const std::string& relativePath,
                     const TCopyKeyProgress& progress) {
  if (progress) progress(relativePath);
  // Sorting by id keeps the source order for new rows. On a conflict the destination row keeps its
  // id and spelling.
  TStatement values(*this,
                    "INSERT INTO vals(key, name, fold, type, data)"
                    " SELECT ?2, name, fold, type, data FROM vals WHERE key=?1 ORDER BY id"
                    " ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data");
  values.Bind(1, src).Bind(2, dst).Run();

  // Read in full before recursing, since CreateChild inserts into the same table, possibly even
  // below src when the source lies inside the destination.
  std::vector<std::pair<TKeyId, std::string>> children;
  {
    TStatement query(*this, "SELECT id, name FROM keys WHERE parent=?1 ORDER BY fold, name");
    query.Bind(1, src);
    while (query.Step()) children.emplace_back(query.Int(0), query.Bytes(1));
  }
  // A destination at depth 511 may still get children, one at 512 may not.
  if (!children.empty() && dstDepth >= MaxKeyDepth)
    throw ERegistryException("Registry key path is too deep (more than 512 levels)");
  for (const auto& [child, name] : children) {
    const std::string childPath = relativePath.empty() ? name : relativePath + "\\" + name;
    CopyTree(child, CreateChild(dst, name), dstDepth + 1, childPath, progress);
  }
}

std::vector<std::string> THive::SubKeyNames(TKeyId key) {
  std::vector<std::string> names;
  if (!ReadConnection()) return names;
  TStatement query(*this, "SELECT name FROM keys WHERE parent=?1 ORDER BY fold, name");
  query.Bind(1, key);
  while (query.Step()) names.push_back(query.Bytes(0));
  return names;
}

// ---------------------------------------------------------------------------------
// Values

std::vector<TRegValue> THive::Values(TKeyId key) {
  std::vector<TRegValue> values;
  if (!ReadConnection()) return values;
  // An update keeps the row id, so a replaced value keeps its place.
  TStatement query(*this, "SELECT name, type, data FROM vals WHERE key=?1 ORDER BY id");
  query.Bind(1, key);
  while (query.Step())
    values.push_back({query.Bytes(0), static_cast<TRegDataType>(query.Int(1)), query.Bytes(2)});
  return values;
}

std::optional<TRegValue> THive::GetValue(TKeyId key, std::string_view name) {
  if (!ReadConnection()) return std::nullopt;
  TStatement query(*this, "SELECT name, type, data FROM vals WHERE key=?1 AND fold=?2");
  query.Bind(1, key).BindText(2, FoldName(name));
  if (!query.Step()) return std::nullopt;
  return TRegValue{query.Bytes(0), static_cast<TRegDataType>(query.Int(1)), query.Bytes(2)};
}

void THive::SetValue(TKeyId key, std::string_view name, TRegDataType type, std::string_view data) {
  // Checked first, so that an invalid name does not create the file.
  CheckValueName(name);
  WriteConnection();
  TTransaction tx(*this);
  KeyDepth(key);  // raises when another connection has deleted the key
  TStatement upsert(*this,
                    "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
                    " ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data");
  upsert.Bind(1, key)
      .BindText(2, name)
      .BindText(3, FoldName(name))
      .Bind(4, static_cast<std::int64_t>(type))
      .BindBlob(5, data)
      .Run();
  tx.Commit();
}

bool THive::DeleteValue(TKeyId key, std::string_view name) {
  if (!ReadConnection()) return false;
  TTransaction tx(*this);
  TStatement erase(*this, "DELETE FROM vals WHERE key=?1 AND fold=?2");
  erase.Bind(1, key).BindText(2, FoldName(name)).Run();
  // Counts the rows of the DELETE just run: 0 or 1, as (key, fold) is unique.
  const bool deleted = sqlite3_changes(FDb) > 0;
  tx.Commit();
  return deleted;
}

}  // namespace olm::platform
