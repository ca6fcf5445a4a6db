#pragma once

#include <QHash>
#include <QSqlRecord>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <optional>
#include <stdexcept>

struct sqlite3;
struct sqlite3_stmt;

namespace accountserver {

struct DatabaseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The server's SQLite database, through SQLite's own interface (the Qt driver's per-statement
// cost would dominate a signed-in read). Every statement takes its values as bound parameters
// and is prepared once, then kept for the next use; the schema is versioned with PRAGMA user_version and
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
    struct Statement {
        sqlite3_stmt* stmt = nullptr;
        QSqlRecord shape; // the result's column names, copied for each row
    };
    void _migrate();
    Statement& _run(const QString& sql, const QVariantList& args); // bound and stepped once
    int _step(Statement& s);
    QSqlRecord _record(Statement& s);
    void _done(Statement& s);
    [[noreturn]] void _fail(const char* what);
    sqlite3* _db = nullptr;
    QHash<QString, Statement> _prepared;
    int _lastStep = 0;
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
