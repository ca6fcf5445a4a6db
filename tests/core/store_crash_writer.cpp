// Writes the state store in a tight loop until killed. Each state is {"keep":..,"n":i,"pad":"x"*(i%257)}
// so that a reader can tell whether a file is exactly one complete written state.
#include "quorvia/core/state/app_store.h"

#include <QCoreApplication>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace quorvia;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        return 2;
    }
    auto store = AppStore::openNow(QString::fromLocal8Bit(argv[1]));
    long long n = store->value(u"n"_s).is_number_integer() ? store->value(u"n"_s).get<long long>() : 0;
    const auto writeNext = [&] {
        ++n;
        store->putAll({{u"n"_s, Json(n)}, {u"pad"_s, Json(std::string(static_cast<size_t>(n % 257), 'x'))}});
    };
    // One state is on disk before the reader is told to start its clock, so a slow start-up on a
    // loaded machine cannot make every kill land before the first write.
    writeNext();
    std::fputs("writing\n", stdout);
    std::fflush(stdout);
    for (;;) {
        writeNext();
    }
}
