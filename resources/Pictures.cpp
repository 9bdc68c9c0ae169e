/*
 * Builds a picture's resource path from its form and control names.
 */
#include "resources/Pictures.h"

namespace tonaria {

std::string PictureResource(const std::string& Form, const std::string& Control) {
  return ":/pictures/" + Form + "." + Control + ".png";
}

} // namespace tonaria
