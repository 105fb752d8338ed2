// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT

#include "window/dialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

namespace ostrel::window {

namespace {

// Runs Qt's own choosers, message boxes and QDialog::exec for the window, each call blocking in a
// nested event loop until the user answers. Both file choosers set up a dialog on the stack and
// pass the first selected name through chosen, where an empty name becomes unset, so a caller has
// one test for "no file".
std::optional<std::string> chosen(const QString& name)
{
    if (name.isEmpty())
        return std::nullopt;
    return name.toStdString();
}

} // namespace

std::optional<std::string> QtDialogs::openFile(QWidget* parent, const FileChooser& chooser)
{
    QFileDialog dialog(parent, chooser.caption);
    // ExistingFile refuses a typed name that does not exist; saveFile uses AnyFile instead, since
    // its target may be new.
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters(chooser.filters);
    dialog.setDefaultSuffix(chooser.defaultSuffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return chosen(dialog.selectedFiles().front());
}

std::optional<std::string> QtDialogs::saveFile(QWidget* parent, const FileChooser& chooser)
{
    QFileDialog dialog(parent, chooser.caption);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(chooser.filters);
    dialog.setDefaultSuffix(chooser.defaultSuffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return chosen(dialog.selectedFiles().front());
}

bool QtDialogs::askOkCancel(QWidget* parent, const QString& title, const QString& text)
{
    // Cancel is the default button, so pressing Enter without choosing declines, and so does
    // Escape.
    return QMessageBox::question(parent, title, text, QMessageBox::Ok | QMessageBox::Cancel,
                                 QMessageBox::Cancel) == QMessageBox::Ok;
}

void QtDialogs::showError(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::critical(parent, title, text);
}

void QtDialogs::showModal(QDialog& dialog)
{
    dialog.exec();
}

} // namespace ostrel::window
