#pragma once

#include "app/SecondaryWindow.h"

class QListWidget;
class QPushButton;
class QTextEdit;
class TVestrel1;

// The help window: one topic of the program's help text at a time. The topic follows
// the main window's active tab, or the options window when help was asked for there.
class THelpWin1 : public SecondaryWindow {
    Q_OBJECT
public:
    static constexpr int TopicCount = 8;

    explicit THelpWin1(TVestrel1& main, QWidget* parent = nullptr);

    // Shows topic n (1..8); any other n leaves the text empty.
    void SetHelp(int n);
    // Chooses the topic from the main window (its tab, or Options) and shows it.
    void SetHelpIndex();
    void ListBox1ItemClick(int index);
    void NextBtnClick();
    void PreviousBtnClick();
    void ContentBtnClick();
    void Memo1DblClick();
    void FormResize();

    QTextEdit* Memo1;       // the topic being read
    QListWidget* ListBox1;  // the topics
    QPushButton* PreviousBtn;
    QPushButton* NextBtn;
    QPushButton* ContentBtn;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormShow();

    TVestrel1& main_;
    // Showing chooses the topic; the activation that comes with it changes nothing, so
    // the Options topic asked for by the options window stays until the user leaves.
    bool leftSinceShown_ = false;
};

// The help text: the lines of every topic, in order.
const QStringList& helpLines();
// The first and last line (0-based, inclusive) of topic n (1..8).
std::pair<int, int> helpTopicLines(int n);
