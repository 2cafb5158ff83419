// Writes a table of people under a file-size limit, as a program would on a full
// disk: usage: dataset_write_child PATH ROWS LIMIT (LIMIT in bytes, -1 for none).
// Exits 0 when the save succeeded, 1 with the error on standard error when it failed.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

#include "tests/dataset/Sample.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const long long limit = std::atoll(argv[3]);
    if (limit >= 0) {
        // Past the limit a write fails with EFBIG instead of ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit size{rlim_t(limit), rlim_t(limit)};
        if (setrlimit(RLIMIT_FSIZE, &size) != 0) return 2;
    }
    DataSet table(people());
    table.setFileName(QString::fromLocal8Bit(argv[1]));
    table.createDataSet();
    addPeople(table, std::atoi(argv[2]));
    try {
        table.saveToFile();
    } catch (const DataSetError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
