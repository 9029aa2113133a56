# SPDX-License-Identifier: GPL-3.0-or-later
# A Debian package of the installed program: cpack -G DEB in the build tree.
set(CPACK_PACKAGE_NAME "lumora-video")
set(CPACK_PACKAGE_VENDOR "The lumora video developers")
set(CPACK_PACKAGE_CONTACT "The lumora video developers <dev@lumora.invalid>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "screen recorder for the X11 desktop")
set(CPACK_PACKAGE_DESCRIPTION "lumora video records a part of the screen into an AVI file.
The part is drawn with the mouse, follows the mouse, is given by its
coordinates or is the whole screen. Frames go through a chosen video
compressor (Microsoft Video 1, ZMBV, FFV1, MJPEG, H.264, MPEG-4).
Recording also works from the command line, without a window.")
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "video")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ffmpeg, qt6-translations-l10n, pulseaudio | pipewire-pulse")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xvfb")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
