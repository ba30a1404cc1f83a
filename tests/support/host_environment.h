// Setting and clearing environment variables in a test, on either host.
#pragma once

namespace fake {

void setEnvironment(const char* name, const char* value);
void clearEnvironment(const char* name);

}  // namespace fake
