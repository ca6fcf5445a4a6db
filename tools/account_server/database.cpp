#include "tools/account_server/database.h"

#include "tools/account_server/crypto_util.h"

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
};

} // namespace

Database::Database() : _name(u"account-server-"_s + crypto::randomToken(12)) {}

Database::~Database() {
    _db.close();
    _db = QSqlDatabase();
    QSqlDatabase::removeDatabase(_name);
}

bool Database::open(const QString& path, QString* error) {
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

namespace {
QSqlQuery prepared(QSqlDatabase& db, const QString& sql, const QVariantList& args) {
    QSqlQuery q(db);
    if (!q.prepare(sql)) {
        throw DatabaseError((u"prepare failed: "_s + q.lastError().text()).toStdString());
    }
    for (const QVariant& a : args) {
        // A null text would be stored as SQL NULL; texts are never NULL in this schema.
        if (a.typeId() == QMetaType::QString && a.toString().isNull()) {
            q.addBindValue(u""_s);
        } else {
            q.addBindValue(a);
        }
    }
    if (!q.exec()) {
        throw DatabaseError((u"statement failed: "_s + q.lastError().text()).toStdString());
    }
    return q;
}
} // namespace

void Database::exec(const QString& sql, const QVariantList& args) {
    prepared(_db, sql, args);
}

qint64 Database::insert(const QString& sql, const QVariantList& args) {
    return prepared(_db, sql, args).lastInsertId().toLongLong();
}

int Database::update(const QString& sql, const QVariantList& args) {
    return prepared(_db, sql, args).numRowsAffected();
}

std::optional<QSqlRecord> Database::row(const QString& sql, const QVariantList& args) {
    QSqlQuery q = prepared(_db, sql, args);
    if (q.next()) {
        return q.record();
    }
    return std::nullopt;
}

QList<QSqlRecord> Database::rows(const QString& sql, const QVariantList& args) {
    QSqlQuery q = prepared(_db, sql, args);
    QList<QSqlRecord> out;
    while (q.next()) {
        out.append(q.record());
    }
    return out;
}

QVariant Database::scalar(const QString& sql, const QVariantList& args) {
    QSqlQuery q = prepared(_db, sql, args);
    return q.next() ? q.value(0) : QVariant();
}

void Database::begin() {
    if (!_db.transaction()) {
        throw DatabaseError("could not begin a transaction");
    }
}

void Database::commit() {
    if (!_db.commit()) {
        throw DatabaseError("could not commit");
    }
}

void Database::rollback() {
    _db.rollback();
}

} // namespace accountserver
