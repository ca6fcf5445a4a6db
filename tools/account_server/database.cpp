/*
 * Runs SQL texts on one SQLite connection and gives the results back as Qt values. A call to exec,
 * row, rows or scalar goes through _run, which finds or prepares the statement, binds the values
 * and takes the first step. The outcome of that step stays in _lastStep, which the caller reads to
 * see whether a row is waiting, before _done makes the statement ready for its next use. open must
 * succeed first: it makes the connection and brings the schema up to the last entry of
 * kMigrations. begin, commit and rollback share _depth, which decides between a real transaction
 * and a savepoint.
 */
#include "tools/account_server/database.h"

#include "tools/account_server/crypto_util.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlField>

#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace accountserver {

namespace {

// Each entry upgrades the schema by one version; never edit an entry once released.
const QStringList kMigrations[] = {
    // version 1
    {
        u"CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)"_s,
        u"CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)"_s,
        u"CREATE TABLE users (id INTEGER PRIMARY KEY, username TEXT NOT NULL UNIQUE, pw_hash BLOB,"
        " pw_salt BLOB, pw_iterations INTEGER NOT NULL DEFAULT 0, created_at REAL NOT NULL,"
        " premium_until REAL NOT NULL DEFAULT 0, is_banned INTEGER NOT NULL DEFAULT 0,"
        " ban_reason TEXT NOT NULL DEFAULT '', last_seen REAL NOT NULL DEFAULT 0)"_s,
        u"CREATE TABLE devices (id INTEGER PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id),"
        " device_id TEXT NOT NULL, secret_hash BLOB NOT NULL, platform TEXT NOT NULL DEFAULT '',"
        " app_version TEXT NOT NULL DEFAULT '', created_at REAL NOT NULL, last_seen REAL NOT NULL,"
        " revoked TEXT NOT NULL DEFAULT '', bios_uuid TEXT NOT NULL DEFAULT '',"
        " machine_guid TEXT NOT NULL DEFAULT '', identified_at REAL NOT NULL DEFAULT 0,"
        " UNIQUE (user_id, device_id))"_s,
        u"CREATE TABLE sessions (token_hash BLOB PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id),"
        " device_row INTEGER NOT NULL REFERENCES devices(id), created_at REAL NOT NULL,"
        " expires_at REAL NOT NULL, revoked INTEGER NOT NULL DEFAULT 0)"_s,
        u"CREATE INDEX sessions_user ON sessions(user_id)"_s,
        u"CREATE TABLE gifts (device_id TEXT PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id),"
        " hours INTEGER NOT NULL, granted_at REAL NOT NULL, ends_at REAL NOT NULL,"
        " used_seconds INTEGER NOT NULL DEFAULT 0)"_s,
        u"CREATE INDEX gifts_user ON gifts(user_id)"_s,
        u"CREATE TABLE daily_usage (device_id TEXT NOT NULL, day INTEGER NOT NULL,"
        " user_id INTEGER NOT NULL REFERENCES users(id), seconds INTEGER NOT NULL DEFAULT 0,"
        " PRIMARY KEY (device_id, day, user_id))"_s,
        u"CREATE TABLE usage_reports (user_id INTEGER NOT NULL REFERENCES users(id), report_id TEXT NOT NULL,"
        " seconds INTEGER NOT NULL, at REAL NOT NULL, PRIMARY KEY (user_id, report_id))"_s,
        u"CREATE TABLE connections (id INTEGER PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id),"
        " device_row INTEGER NOT NULL REFERENCES devices(id), proxy TEXT NOT NULL DEFAULT '',"
        " mode TEXT NOT NULL DEFAULT '', started_at REAL NOT NULL, last_heartbeat REAL NOT NULL,"
        " accounted_at REAL NOT NULL, hard_expires_at REAL NOT NULL, ended_at REAL NOT NULL DEFAULT 0,"
        " end_reason TEXT NOT NULL DEFAULT '', bytes_up INTEGER NOT NULL DEFAULT 0,"
        " bytes_down INTEGER NOT NULL DEFAULT 0, counted_seconds INTEGER NOT NULL DEFAULT 0)"_s,
        u"CREATE INDEX connections_user ON connections(user_id, ended_at)"_s,
        u"CREATE TABLE telemetry (id INTEGER PRIMARY KEY, user_id INTEGER NOT NULL, kind TEXT NOT NULL,"
        " data TEXT NOT NULL, at REAL NOT NULL)"_s,
        u"CREATE TABLE reports (id INTEGER PRIMARY KEY, user_id INTEGER NOT NULL, message TEXT NOT NULL,"
        " log_tail TEXT NOT NULL, platform TEXT NOT NULL, app_version TEXT NOT NULL, at REAL NOT NULL)"_s,
        u"CREATE TABLE messages (id INTEGER PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id),"
        " text TEXT NOT NULL, at REAL NOT NULL, is_read INTEGER NOT NULL DEFAULT 0)"_s,
        u"CREATE TABLE announcements (id INTEGER PRIMARY KEY, text TEXT NOT NULL,"
        " severity TEXT NOT NULL DEFAULT 'info', active INTEGER NOT NULL DEFAULT 1)"_s,
        u"CREATE TABLE plans (id INTEGER PRIMARY KEY, name TEXT NOT NULL, days INTEGER NOT NULL,"
        " price_usd REAL NOT NULL DEFAULT 0, price_toman INTEGER NOT NULL DEFAULT 0,"
        " description TEXT NOT NULL DEFAULT '', active INTEGER NOT NULL DEFAULT 1)"_s,
        u"CREATE TABLE proxies (id INTEGER PRIMARY KEY, position INTEGER NOT NULL, data TEXT NOT NULL)"_s,
        u"CREATE TABLE invoices (order_id TEXT PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id),"
        " plan_id INTEGER NOT NULL, plan_name TEXT NOT NULL, days INTEGER NOT NULL, source TEXT NOT NULL,"
        " method TEXT NOT NULL, status TEXT NOT NULL, amount_usd REAL NOT NULL, amount_toman INTEGER NOT "
        "NULL,"
        " currency TEXT NOT NULL, crypto_amount TEXT NOT NULL, wallet_hash TEXT NOT NULL,"
        " tx_hash TEXT UNIQUE, created_at REAL NOT NULL, expires_at REAL NOT NULL, paid_at REAL NOT NULL DEFAULT 0)"_s,
        u"CREATE INDEX invoices_user ON invoices(user_id)"_s,
        u"CREATE TABLE coupons (code TEXT PRIMARY KEY, days INTEGER NOT NULL, max_uses INTEGER NOT NULL,"
        " uses INTEGER NOT NULL DEFAULT 0, expires_at REAL NOT NULL DEFAULT 0, active INTEGER NOT NULL DEFAULT 1)"_s,
        u"CREATE TABLE coupon_uses (code TEXT NOT NULL, user_id INTEGER NOT NULL, at REAL NOT NULL,"
        " PRIMARY KEY (code, user_id))"_s,
        u"CREATE TABLE free_offers (id INTEGER PRIMARY KEY, name TEXT NOT NULL, description TEXT NOT NULL,"
        " hours INTEGER NOT NULL, needs_device INTEGER NOT NULL DEFAULT 1, active INTEGER NOT NULL DEFAULT 1)"_s,
        u"CREATE TABLE free_claims (offer_id INTEGER NOT NULL, user_id INTEGER NOT NULL, device_key TEXT NOT "
        u"NULL,"
        " at REAL NOT NULL)"_s,
        u"CREATE TABLE creatives (id INTEGER PRIMARY KEY, format TEXT NOT NULL, title TEXT NOT NULL,"
        " body TEXT NOT NULL, cta_text TEXT NOT NULL, cta_url TEXT NOT NULL, countdown INTEGER NOT NULL,"
        " image BLOB, active INTEGER NOT NULL DEFAULT 1)"_s,
        u"CREATE TABLE ad_slots (placement TEXT PRIMARY KEY, enabled INTEGER NOT NULL, kind TEXT NOT NULL,"
        " creative_id INTEGER NOT NULL DEFAULT 0, url TEXT NOT NULL DEFAULT '',"
        " min_watch_seconds INTEGER NOT NULL DEFAULT 0)"_s,
        u"CREATE TABLE ad_nonces (nonce TEXT PRIMARY KEY, user_id INTEGER NOT NULL, placement TEXT NOT NULL,"
        " creative_id INTEGER NOT NULL, at REAL NOT NULL, shown INTEGER NOT NULL DEFAULT 0,"
        " clicks INTEGER NOT NULL DEFAULT 0, closed INTEGER NOT NULL DEFAULT 0, done INTEGER NOT NULL "
        "DEFAULT 0,"
        " used INTEGER NOT NULL DEFAULT 0)"_s,
        u"CREATE TABLE admin_sessions (token_hash BLOB PRIMARY KEY, csrf TEXT NOT NULL, expires_at REAL NOT NULL)"_s,
    },
    // version 2: the time columns that clean-up deletes by, and telemetry per user
    {
        u"CREATE INDEX telemetry_at ON telemetry(at)"_s,
        u"CREATE INDEX telemetry_user ON telemetry(user_id, at)"_s,
        u"CREATE INDEX usage_reports_at ON usage_reports(at)"_s,
        u"CREATE INDEX sessions_expiry ON sessions(expires_at)"_s,
        u"CREATE INDEX ad_nonces_at ON ad_nonces(at)"_s,
        u"CREATE INDEX admin_sessions_expiry ON admin_sessions(expires_at)"_s,
        u"CREATE INDEX daily_usage_user ON daily_usage(user_id, day)"_s,
        u"CREATE INDEX messages_user ON messages(user_id, is_read)"_s,
    },
    // version 3: house creatives in English beside the Persian texts, for clients that ask in English
    {
        u"ALTER TABLE creatives ADD COLUMN title_en TEXT NOT NULL DEFAULT ''"_s,
        u"ALTER TABLE creatives ADD COLUMN body_en TEXT NOT NULL DEFAULT ''"_s,
        u"ALTER TABLE creatives ADD COLUMN cta_text_en TEXT NOT NULL DEFAULT ''"_s,
    },
};

} // namespace

Database::Database() = default;

// Statements are finalized before the connection closes, because sqlite3_close_v2 keeps a
// connection alive for as long as a statement of it exists. _db is still null when open was never
// reached or gave no handle.
Database::~Database() {
    for (Statement& st : _prepared) {
        sqlite3_finalize(st.stmt);
    }
    _prepared.clear();
    if (_db) {
        sqlite3_close_v2(_db);
    }
}

// Reports failure by returning false with the reason in *error, which must point to a string.
// Exceptions from the set-up statements are turned into the same result. A handle left after a
// failure stays in _db until the destructor closes it.
bool Database::open(const QString& path, QString* error) {
    // SQLite gives the -wal and -shm files the mode of the database file: create it owner-only
    // before opening, and tighten the files of an earlier start.
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // An empty file is a valid new database for SQLite, so creating it here does not disturb the
    // later open. With NewOnly a file that appears between the check and the creation makes this
    // step fail instead of being truncated.
    if (!QFileInfo::exists(path)) {
        QFile created(path);
        if (!created.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly)) {
            *error = created.errorString();
            return false;
        }
    }
    for (const QString& file : {path, path + u"-wal"_s, path + u"-shm"_s, path + u"-journal"_s}) {
        if (QFileInfo::exists(file)) {
            QFile::setPermissions(file, ownerOnly);
        }
    }
    // SQLite usually sets _db even when opening fails, so that the message can be read from it.
    // Only without a handle does the fixed text stand in.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        *error = _db ? QString::fromUtf8(sqlite3_errmsg(_db)) : u"cannot open the database"_s;
        return false;
    }
    sqlite3_busy_timeout(_db, 3000);
    try {
        // SQLite keeps this setting per connection, not in the file, and ignores a change to it
        // inside a transaction. It therefore has to run at every open and before _migrate begins
        // its first transaction.
        exec(u"PRAGMA foreign_keys = ON"_s);
        exec(u"PRAGMA journal_mode = WAL"_s);
        _migrate();
    } catch (const std::exception& e) {
        *error = QString::fromUtf8(e.what());
        return false;
    }
    return true;
}

// A new database file has user_version 0, which here means that no entry of kMigrations has been
// applied.
int Database::schemaVersion() {
    return scalar(u"PRAGMA user_version"_s).toInt();
}

// Version n means that the first n entries are in place, so kMigrations[version] is the next one
// to run. With three entries, a file at version 1 runs indexes 1 and 2 and ends at 3, while a file
// already at 3 skips the loop.
void Database::_migrate() {
    const int target = static_cast<int>(std::size(kMigrations));
    int version = schemaVersion();
    if (version > target) {
        throw DatabaseError("the database was written by a newer server");
    }
    while (version < target) {
        // Schema changes and user_version both belong to the transaction in SQLite. When a
        // statement of an entry fails, the whole entry is undone, the file keeps its former
        // version, and the next open starts again from that entry.
        Transaction t(*this);
        for (const QString& sql : kMigrations[version]) {
            exec(sql);
        }
        ++version;
        exec(u"PRAGMA user_version = %1"_s.arg(version)); // a number of ours, not outside input
        t.commit();
    }
}

void Database::_fail(const char* what) {
    throw DatabaseError(std::string(what) + ": " + sqlite3_errmsg(_db));
}

// Looks the statement up by its exact SQL text, so two spellings of one query are kept as two
// statements. The reference it returns points into _prepared and holds only until another text is
// added or the cache is emptied, so a caller must finish with it before running anything else.
Database::Statement& Database::_run(const QString& sql, const QVariantList& args) {
    auto it = _prepared.find(sql);
    if (it == _prepared.end()) {
        // The 513th distinct text empties the whole cache and starts it again. No statement is in
        // the middle of a result at this point, since the public methods read theirs to an end and
        // reset them before returning.
        if (_prepared.size() >= 512) { // texts made on the fly (never user input) must not pile up
            for (Statement& st : _prepared) {
                sqlite3_finalize(st.stmt);
            }
            _prepared.clear();
        }
        const QByteArray text = sql.toUtf8();
        Statement st;
        // The flag tells SQLite that the statement will be kept for long. Only the first statement
        // in a text is compiled and the rest is ignored, so a text must hold a single statement,
        // as the entries of kMigrations do.
        if (sqlite3_prepare_v3(_db, text.constData(), static_cast<int>(text.size()), SQLITE_PREPARE_PERSISTENT,
                               &st.stmt, nullptr) != SQLITE_OK) {
            _fail("prepare failed");
        }
        // The column names are collected once per prepared statement. A text that gives no result
        // has zero columns and leaves the shape empty.
        for (int i = 0; i < sqlite3_column_count(st.stmt); ++i) {
            st.shape.append(QSqlField(QString::fromUtf8(sqlite3_column_name(st.stmt, i))));
        }
        it = _prepared.insert(sql, st);
    }
    Statement& st = *it;
    sqlite3_stmt* q = st.stmt;
    // SQLite treats a parameter without a value as NULL, so a list that is too short would
    // otherwise run with NULLs in place of the missing values.
    if (args.size() != sqlite3_bind_parameter_count(q)) {
        throw DatabaseError("statement failed: wrong number of values for " + sql.toStdString());
    }
    for (int i = 0; i < static_cast<int>(args.size()); ++i) {
        const QVariant& a = args[i];
        int rc = SQLITE_OK;
        switch (a.typeId()) {
        case QMetaType::QString: {
            // A null text would be stored as SQL NULL; texts are never NULL in this schema.
            const QByteArray utf8 = a.toString().toUtf8();
            // constData() is not null even for an empty text, so the stored value is '' and not
            // NULL. SQLITE_TRANSIENT makes SQLite take its own copy, which is needed because utf8
            // is gone before the statement is stepped. Parameters count from 1 and the list from
            // 0, hence i + 1.
            rc = sqlite3_bind_text(q, i + 1, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
            break;
        }
        case QMetaType::QByteArray: {
            const QByteArray bytes = a.toByteArray();
            // An empty array is bound as a blob of length zero, not as NULL, for the same reason
            // as with texts.
            rc = sqlite3_bind_blob(q, i + 1, bytes.constData(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
            break;
        }
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(q, i + 1, a.toDouble());
            break;
        // SQLite has one integer type, signed and 64 bits wide, and no boolean, so true and false
        // are stored as 1 and 0.
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
            rc = sqlite3_bind_int64(q, i + 1, a.toLongLong());
            break;
        // An invalid QVariant() in the list is the way to pass SQL NULL.
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            rc = sqlite3_bind_null(q, i + 1);
            break;
        // Other types are stored in their text form, and a null value among them as NULL.
        default:
            if (a.isNull()) {
                rc = sqlite3_bind_null(q, i + 1);
            } else {
                const QByteArray utf8 = a.toString().toUtf8();
                rc = sqlite3_bind_text(q, i + 1, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
            }
            break;
        }
        if (rc != SQLITE_OK) {
            sqlite3_reset(q);
            _fail("bind failed");
        }
    }
    // A plain INSERT is finished after this step with SQLITE_DONE. A SELECT now stands on its
    // first row, or is finished too when it finds none.
    _step(st);
    return st;
}

// Results other than a row or the end, such as a broken constraint or a lock that outlasted the
// timeout, become a DatabaseError. The throw skips the caller's _done, so the statement is reset
// and its values are cleared here, which leaves it usable in _prepared. The message is copied
// first because later calls on the connection can replace it.
int Database::_step(Statement& st) {
    _lastStep = sqlite3_step(st.stmt);
    if (_lastStep != SQLITE_ROW && _lastStep != SQLITE_DONE) {
        const std::string why = sqlite3_errmsg(_db);
        sqlite3_reset(st.stmt);
        sqlite3_clear_bindings(st.stmt);
        throw DatabaseError("statement failed: " + why);
    }
    return _lastStep;
}

namespace {
// Goes by the type of the stored value, not the declared type of the column, and gives an invalid
// QVariant for NULL. The statement must be standing on a row. Texts and blobs are copied, since
// SQLite's own buffers do not outlast the next step or reset.
QVariant columnValue(sqlite3_stmt* q, int i) {
    switch (sqlite3_column_type(q, i)) {
    case SQLITE_INTEGER:
        return QVariant(static_cast<qint64>(sqlite3_column_int64(q, i)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(q, i));
    case SQLITE_TEXT:
        // Passing the length keeps a text whole even when it contains a zero character.
        return QVariant(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(q, i)),
                                          sqlite3_column_bytes(q, i)));
    case SQLITE_BLOB: {
        const char* bytes = static_cast<const char*>(sqlite3_column_blob(q, i));
        return QVariant(QByteArray(bytes, sqlite3_column_bytes(q, i)));
    }
    default:
        return QVariant();
    }
}
} // namespace

// The copy of the shape brings the column names along, and setting the values changes only the
// copy, so the shape stays blank for the next row.
QSqlRecord Database::_record(Statement& st) {
    QSqlRecord r = st.shape;
    for (int i = 0; i < r.count(); ++i) {
        r.setValue(i, columnValue(st.stmt, i));
    }
    return r;
}

// Results are read whole and the statement reset at once, so that a kept statement holds no
// read lock and can be used again by the caller's next step.
void Database::_done(Statement& st) {
    sqlite3_reset(st.stmt);
    // A reset alone keeps the bound values. Clearing them frees the copies of texts and blobs that
    // a kept statement would otherwise hold until its next use.
    sqlite3_clear_bindings(st.stmt);
}

void Database::exec(const QString& sql, const QVariantList& args) {
    Statement& st = _run(sql, args);
    while (_lastStep == SQLITE_ROW) {
        _step(st);
    }
    _done(st);
}

// The id is that of the connection's latest successful insert. An INSERT OR IGNORE that adds
// nothing therefore gives the id of an earlier one.
qint64 Database::insert(const QString& sql, const QVariantList& args) {
    exec(sql, args);
    return sqlite3_last_insert_rowid(_db);
}

// Counts the rows that the WHERE clause matched, including those whose new values equal the old
// ones. Zero means that nothing matched.
int Database::update(const QString& sql, const QVariantList& args) {
    exec(sql, args);
    return sqlite3_changes(_db);
}

// Gives the first row and drops the others, or nullopt when there is none. The record is taken
// before _done, because the reset ends the current row.
std::optional<QSqlRecord> Database::row(const QString& sql, const QVariantList& args) {
    Statement& st = _run(sql, args);
    std::optional<QSqlRecord> out;
    if (_lastStep == SQLITE_ROW) {
        out = _record(st);
    }
    _done(st);
    return out;
}

// _run has already taken the first step, so each turn records before it steps. Two matching rows
// give the steps row, row, done and two records. An error half-way throws, and no partial list is
// returned.
QList<QSqlRecord> Database::rows(const QString& sql, const QVariantList& args) {
    Statement& st = _run(sql, args);
    QList<QSqlRecord> out;
    while (_lastStep == SQLITE_ROW) {
        out.append(_record(st));
        _step(st);
    }
    _done(st);
    return out;
}

// Gives an invalid QVariant both when there is no row and when the value is NULL, so a caller
// cannot tell these apart. toInt() on it is 0.
QVariant Database::scalar(const QString& sql, const QVariantList& args) {
    Statement& st = _run(sql, args);
    QVariant out;
    if (_lastStep == SQLITE_ROW && sqlite3_column_count(st.stmt) > 0) {
        out = columnValue(st.stmt, 0);
    }
    _done(st);
    return out;
}

// Three nested calls run BEGIN, SAVEPOINT sp1 and SAVEPOINT sp2 and leave _depth at 3. The count
// rises only after the statement succeeded, so a failed begin needs no rollback. A plain BEGIN
// takes no write lock until the first write.
void Database::begin() {
    exec(_depth == 0 ? u"BEGIN"_s : u"SAVEPOINT sp%1"_s.arg(_depth));
    ++_depth;
}

// At depth 3 this releases sp2, and at depth 1 it commits. Released writes still depend on the
// outer levels, whose rollback undoes them too. The count falls only after success, so when COMMIT
// fails the transaction still counts as open and the destructor of Transaction can roll it back.
void Database::commit() {
    if (_depth <= 0) {
        throw DatabaseError("commit without a transaction");
    }
    exec(_depth == 1 ? u"COMMIT"_s : u"RELEASE sp%1"_s.arg(_depth - 1));
    --_depth;
}

// Does nothing when no transaction is open. The count is lowered first, so it already names the
// savepoint to undo (3 becomes 2, for sp2), and it stays right even if the statement throws, as
// ROLLBACK does when SQLite has already ended the transaction itself after a serious error.
void Database::rollback() {
    if (_depth <= 0) {
        return;
    }
    --_depth;
    if (_depth == 0) {
        exec(u"ROLLBACK"_s);
    } else {
        // ROLLBACK TO undoes the writes but leaves the savepoint open, and RELEASE then removes
        // it. Without the second step SQLite would hold one more level than _depth counts.
        exec(u"ROLLBACK TO sp%1"_s.arg(_depth));
        exec(u"RELEASE sp%1"_s.arg(_depth));
    }
}

} // namespace accountserver
