#include "tests/support/AppFixture.h"

#include "platform/dataset/DataSet.h"

AppFixture::AppFixture(const QString& root) {
    if (root.isEmpty()) {
        dir_ = std::make_unique<QTemporaryDir>();
        root_ = dir_->path();
    } else {
        root_ = root;
    }
}

AppFixture::~AppFixture() { stop(); }

void AppFixture::start() {
    app = std::make_unique<VestrelApp>(root_, dialogs);
    app->start();
}

void AppFixture::startAndShow(int identityNumber) {
    start();
    main().drawIdentityNumber = [identityNumber] { return identityNumber; };
    app->show();
}

void AppFixture::stop() { app.reset(); }

void writeTableFile(const QString& path, const FieldDefs& fields, const QList<QMap<QString, QVariant>>& rows) {
    DataSet table(fields);
    table.setFileName(path);
    table.createDataSet();
    for (const auto& row : rows) {
        table.append();
        for (auto it = row.begin(); it != row.end(); ++it) table.setValue(it.key(), it.value());
        table.post();
    }
    table.saveToFile();
}
