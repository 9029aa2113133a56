#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# A screen chooser for the wlroots portal that leaves the question open, as
# a user who has not chosen yet: its pid goes where the test looks, and it
# answers nothing until ended.
echo $$ >"$XDG_RUNTIME_DIR/chooser.pid"
exec sleep 600
