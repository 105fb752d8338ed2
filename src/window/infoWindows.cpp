// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "window/infoWindows.h"

#include "ostrel/common/resources.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel::window {

namespace {

// Builds the two Help dialogs and hands them to the caller unshown. Both start from modalWindow,
// put read-only text fields and an OK button into a layout, and fix the dialog's size to what that
// layout asks for. The text fields therefore set the window size through the minimum size that
// readOnlyText computes from the font. Widgets are created without a parent and become children of
// the dialog when the layout takes them.
QFont fixedFont(int points)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(points);
    return font;
}

// A read-only text of the given size in characters and lines, selectable and copyable,
// whose Tab moves the focus on.
QPlainTextEdit* readOnlyText(const QString& content, int points, int columns, int lines, bool wrap)
{
    auto* text = new QPlainTextEdit(content);
    text->setReadOnly(true);
    // Must follow setReadOnly, which resets the interaction flags itself; the other way round,
    // selecting by keyboard would be lost.
    text->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    text->setTabChangesFocus(true);
    text->setFont(fixedFont(points));
    text->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    text->setWordWrapMode(QTextOption::WordWrap);
    // Measured after setFont, so the size follows the font really in use.
    const QFontMetrics metrics(text->font());
    // Border and document margin count on both sides: a frame width of 1 and a margin of 4 give 2
    // + 8 = 10 pixels.
    const int frame =
        2 * text->frameWidth() + 2 * static_cast<int>(text->document()->documentMargin());
    text->setMinimumSize(metrics.horizontalAdvance('M') * columns + frame,
                         metrics.lineSpacing() * lines + frame);
    return text;
}

QPushButton* okButton(QDialog& dialog)
{
    auto* ok = new QPushButton("OK");
    ok->setObjectName("Button_OK");
    ok->setDefault(true);
    ok->setAutoDefault(true);
    QFont font = ok->font();
    font.setPointSize(12);
    ok->setFont(font);
    // accept hides the dialog and ends its exec; deleting it stays with the holder of the
    // unique_ptr.
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    return ok;
}

std::unique_ptr<QDialog> modalWindow(Toplevel1& main, const QString& name, const QString& title)
{
    // The dialog is a child of main and also owned by the unique_ptr, so the pointer must be
    // released before main is destroyed, or the dialog would be deleted twice.
    auto dialog = std::make_unique<QDialog>(&main);
    dialog->setObjectName(name);
    dialog->setWindowTitle(title);
    dialog->setModal(true);
    return dialog;
}

// Leaves the image out when it cannot be shown.
void addImage(QGridLayout* grid, const std::string& file, int row, int column, int rowSpan = 1)
{
    QPixmap image(QString::fromStdString(resourcePath(file).string()));
    if (image.isNull())
        return;
    auto* label = new QLabel;
    label->setObjectName(QString::fromStdString(file));
    label->setPixmap(image);
    grid->addWidget(label, row, column, rowSpan, 1);
}

} // namespace

std::unique_ptr<QDialog> textWindow(Toplevel1& main, const QString& title,
                                    const std::string& filename)
{
    auto content = readWholeFile(resourcePath(filename));
    return textWindowOf(
        main, title,
        QString::fromStdString(content ? *content
                                       : "The file files/" + filename + " cannot be read."));
}

std::unique_ptr<QDialog> textWindowOf(Toplevel1& main, const QString& title, const QString& shown)
{
    auto dialog =
        modalWindow(main, "TextWindow", title + " - " + main.appName() + " " + main.appVersion());
    auto* layout = new QVBoxLayout(dialog.get());
    QPlainTextEdit* text = readOnlyText(shown, 9, 120, 30, true);
    text->setObjectName("TextWindow_Text");
    layout->addWidget(text);
    layout->addWidget(okButton(*dialog), 0, Qt::AlignHCenter);
    dialog->setSizeGripEnabled(false);
    dialog->layout()->setSizeConstraint(QLayout::SetFixedSize);
    return dialog;
}

std::unique_ptr<QDialog> aboutWindow(Toplevel1& main, const WindowStart& start)
{
    auto dialog =
        modalWindow(main, "AboutWindow", "About " + main.appName() + " " + main.appVersion());
    dialog->setAutoFillBackground(true);
    QPalette white = dialog->palette();
    white.setColor(QPalette::Window, Qt::white);
    dialog->setPalette(white);
    auto* grid = new QGridLayout(dialog.get());
    addImage(grid, "logo_quorvex1.bmp", 0, 0);
    addImage(grid, "fixture.png", 0, 1, 4);
    // The notice and the name on lines of their own: run together they read as one word.
    QPlainTextEdit* copyright =
        readOnlyText(QString::fromStdString(start.copyrightNotice).trimmed() + "\n" +
                         QString::fromStdString(start.appName),
                     12, 42, 2, true);
    copyright->setObjectName("About_Copyright");
    grid->addWidget(copyright, 1, 0);
    QPlainTextEdit* licence =
        readOnlyText(QString::fromStdString(start.licenceNotice), 9, 42, 6, true);
    licence->setObjectName("About_Licence");
    grid->addWidget(licence, 2, 0);
    addImage(grid, "product.png", 3, 0);
    grid->addWidget(okButton(*dialog), 4, 0, 1, 2, Qt::AlignHCenter);
    grid->setSizeConstraint(QLayout::SetFixedSize);
    return dialog;
}

} // namespace ostrel::window
