// The record's entry for one change a board's flash went through: what the outcome of a
// programming run or an erase says, with the board it was on and the files it was made from.
#pragma once

#include <QList>

#include "board/board_session.h"
#include "flash/slot_files.h"
#include "record/write_record.h"

// `port`: the board's port when the board could not say where it sits.
WriteEntry make_write_entry(const Outcome& outcome, const BoardInfo& board, const QString& port,
                            const QList<FileDigest>& files);
