#include "tools/account_server/database.h"

#include "tools/account_server/crypto_util.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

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
};

} // namespace

Database::Database() : _name(u"account-server-"_s + crypto::randomToken(12)) {}

Database::~Database() {
    _prepared.clear();
    _db.close();
    _db = QSqlDatabase();
    QSqlDatabase::removeDatabase(_name);
}

bool Database::open(const QString& path, QString* error) {
    // SQLite gives the -wal and -shm files the mode of the database file: create it owner-only
    // before opening, and tighten the files of an earlier start.
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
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
    _db = QSqlDatabase::addDatabase(u"QSQLITE"_s, _name);
    _db.setDatabaseName(path);
    _db.setConnectOptions(u"QSQLITE_BUSY_TIMEOUT=3000"_s);
    if (!_db.open()) {
        *error = _db.lastError().text();
        return false;
    }
    try {
        exec(u"PRAGMA foreign_keys = ON"_s);
        exec(u"PRAGMA journal_mode = WAL"_s);
        _migrate();
    } catch (const std::exception& e) {
        *error = QString::fromUtf8(e.what());
        return false;
    }
    return true;
}

int Database::schemaVersion() {
    return scalar(u"PRAGMA user_version"_s).toInt();
}

void Database::_migrate() {
    const int target = static_cast<int>(std::size(kMigrations));
    int version = schemaVersion();
    if (version > target) {
        throw DatabaseError("the database was written by a newer server");
    }
    while (version < target) {
        Transaction t(*this);
        for (const QString& sql : kMigrations[version]) {
            exec(sql);
        }
        ++version;
        exec(u"PRAGMA user_version = %1"_s.arg(version)); // a number of ours, not outside input
        t.commit();
    }
}

QSqlQuery& Database::_run(const QString& sql, const QVariantList& args) {
    auto it = _prepared.find(sql);
    if (it == _prepared.end()) {
        if (_prepared.size() >= 512) {
            _prepared.clear(); // texts made on the fly (never user input) must not pile up
        }
        QSqlQuery q(_db);
        q.setForwardOnly(true); // results are read once, front to back: no row cache to fill and clear
        if (!q.prepare(sql)) {
            throw DatabaseError((u"prepare failed: "_s + q.lastError().text()).toStdString());
        }
        it = _prepared.insert(sql, q);
    }
    QSqlQuery& q = *it;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QVariant& a = args[i];
        // A null text would be stored as SQL NULL; texts are never NULL in this schema.
        if (a.typeId() == QMetaType::QString && a.toString().isNull()) {
            q.bindValue(static_cast<int>(i), u""_s);
        } else {
            q.bindValue(static_cast<int>(i), a);
        }
    }
    if (!q.exec()) {
        const QString why = q.lastError().text();
        q.finish();
        throw DatabaseError((u"statement failed: "_s + why).toStdString());
    }
    return q;
}

void Database::exec(const QString& sql, const QVariantList& args) {
    _run(sql, args).finish();
}

qint64 Database::insert(const QString& sql, const QVariantList& args) {
    QSqlQuery& q = _run(sql, args);
    const qint64 id = q.lastInsertId().toLongLong();
    q.finish();
    return id;
}

int Database::update(const QString& sql, const QVariantList& args) {
    QSqlQuery& q = _run(sql, args);
    const int n = q.numRowsAffected();
    q.finish();
    return n;
}

// Results are read whole and the statement reset at once, so that a kept statement holds no
// read lock and can be used again by the caller's next step.
std::optional<QSqlRecord> Database::row(const QString& sql, const QVariantList& args) {
    QSqlQuery& q = _run(sql, args);
    std::optional<QSqlRecord> out;
    if (q.next()) {
        out = q.record();
    }
    q.finish();
    return out;
}

QList<QSqlRecord> Database::rows(const QString& sql, const QVariantList& args) {
    QSqlQuery& q = _run(sql, args);
    QList<QSqlRecord> out;
    while (q.next()) {
        out.append(q.record());
    }
    q.finish();
    return out;
}

QVariant Database::scalar(const QString& sql, const QVariantList& args) {
    QSqlQuery& q = _run(sql, args);
    QVariant out = q.next() ? q.value(0) : QVariant();
    q.finish();
    return out;
}

void Database::begin() {
    exec(_depth == 0 ? u"BEGIN"_s : u"SAVEPOINT sp%1"_s.arg(_depth));
    ++_depth;
}

void Database::commit() {
    if (_depth <= 0) {
        throw DatabaseError("commit without a transaction");
    }
    exec(_depth == 1 ? u"COMMIT"_s : u"RELEASE sp%1"_s.arg(_depth - 1));
    --_depth;
}

void Database::rollback() {
    if (_depth <= 0) {
        return;
    }
    --_depth;
    if (_depth == 0) {
        exec(u"ROLLBACK"_s);
    } else {
        exec(u"ROLLBACK TO sp%1"_s.arg(_depth));
        exec(u"RELEASE sp%1"_s.arg(_depth));
    }
}

} // namespace accountserver
