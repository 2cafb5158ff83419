#pragma once

#include <QImage>
#include <QWidget>

// An image control: holds a whole picture and shows it scaled to fit its area with
// its proportions kept (small pictures are enlarged). It also carries a tag text
// that names the picture.
class PictureBox : public QWidget {
    Q_OBJECT
public:
    explicit PictureBox(QWidget* parent = nullptr);

    const QImage& picture() const { return picture_; }
    void setPicture(const QImage& picture);

    const QString& tagText() const { return tagText_; }
    void setTagText(const QString& text) { tagText_ = text; }

    // Draws a thin frame, so that an empty box can be seen.
    void setFramed(bool framed);

    QSize sizeHint() const override;

signals:
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QImage picture_;
    QString tagText_;
    bool framed_ = false;
};
