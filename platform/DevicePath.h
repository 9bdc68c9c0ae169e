#pragma once
// Device paths: the program names files the way the handheld did, with '\'
// between components and '\' alone for the root. They map one to one onto the
// native file system: "\home\ann\Song.Music" is "/home/ann/Song.Music".
#include <string>

namespace tonaria {

// What a device path reads as other than part of a name: the separator
// between components, the '/' that input may give in its place, and the ':'
// that ends a drive name (the path routines read it so).
constexpr char DeviceSeparator = '\\';
constexpr char InputSeparator = '/';
constexpr char DriveDelimiter = ':';

// '/' accepted on input becomes '\'; repeated separators are kept as given.
std::string ExpandDevicePath(const std::string& Path);
// Device form to native form ('\' -> '/'); a relative path stays relative.
std::string DeviceToNative(const std::string& Path);
// Native form to device form ('/' -> '\').
std::string NativeToDevice(const std::string& Path);

// The absolute device form of Path: '/' becomes '\', a relative path is taken
// from the current folder, "." and ".." components are resolved and repeated
// separators collapse; a trailing '\' stays. The empty text stays empty.
std::string ExpandFileName(const std::string& Path);

} // namespace tonaria
