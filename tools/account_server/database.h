#pragma once

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <optional>
#include <stdexcept>

namespace accountserver {

struct DatabaseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The server's SQLite database. Every statement takes its values as bound parameters and is
// prepared once, then kept for the next use; the schema is versioned with PRAGMA user_version and
// upgraded step by step at open. Transactions nest: the outermost is a transaction, the inner
// ones are savepoints, so a group of writes inside a request can be undone alone.
class Database {
public:
    Database();
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    bool open(const QString& path, QString* error);
    int schemaVersion();

    // Runs one statement; throws DatabaseError when it fails.
    void exec(const QString& sql, const QVariantList& args = {});
    qint64 insert(const QString& sql, const QVariantList& args = {}); // gives the new row id
    int update(const QString& sql, const QVariantList& args = {});    // gives the rows changed
    std::optional<QSqlRecord> row(const QString& sql, const QVariantList& args = {});
    QList<QSqlRecord> rows(const QString& sql, const QVariantList& args = {});
    QVariant scalar(const QString& sql, const QVariantList& args = {});

    // All-or-nothing groups of writes.
    void begin();
    void commit();
    void rollback();
    int transactionDepth() const { return _depth; }

private:
    void _migrate();
    QSqlQuery& _run(const QString& sql, const QVariantList& args);
    QString _name;
    QSqlDatabase _db;
    QHash<QString, QSqlQuery> _prepared;
    int _depth = 0;
};

// Rolls back unless committed, so a failure half-way leaves the data as it was.
class Transaction {
public:
    explicit Transaction(Database& db) : _db(db) { _db.begin(); }
    ~Transaction() {
        if (!_done) {
            try {
                _db.rollback();
            } catch (...) {
            }
        }
    }
    void commit() {
        _db.commit();
        _done = true;
    }

private:
    Database& _db;
    bool _done = false;
};

} // namespace accountserver
