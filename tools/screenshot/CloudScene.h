#pragma once

#include <QString>
#include <memory>

class FakeDropboxServer;
class TVestrel1;

// The cloud tab as after some use: a fake Dropbox with a few folders and pictures that the
// root folder's Vestrel.ini points at, stored tokens for it, and audit rows of earlier
// transfers. Prepare before the program starts; connect once it is shown.
class CloudScene {
public:
    explicit CloudScene(const QString& root);
    ~CloudScene();

    // Connects the tab from the stored tokens and selects a picture.
    void connect(TVestrel1& main);

private:
    std::unique_ptr<FakeDropboxServer> fake_;
};
