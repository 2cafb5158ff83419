#pragma once

#include "app/SecondaryWindow.h"

class PictureBox;
class QImage;

// The photo window: one picture at a larger size, scaled to fit with its proportions
// kept. Callers fill it and show it; closing it only hides it.
class TPhotoFm1 : public SecondaryWindow {
    Q_OBJECT
public:
    explicit TPhotoFm1(QWidget* parent = nullptr);

    // Copies the picture in; the caption and the window's visibility stay.
    void setPicture(const QImage& picture);
    // Copies the picture in, sets the caption and shows the window modeless (when it
    // is already showing it stays open with the new picture and is raised).
    void showPicture(const QImage& picture, const QString& caption);

    PictureBox* Image1;
};
