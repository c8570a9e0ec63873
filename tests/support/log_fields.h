// One line of a stand-in's log as space-separated name=value fields.
#pragma once

#include <sstream>
#include <string>

// The value of `name` in the line, or "" when the line has no such field.
inline std::string FieldOf(const std::string &line, const std::string &name)
{
    std::istringstream words(line);
    std::string word;
    while (words >> word)
        if (word.compare(0, name.size() + 1, name + "=") == 0)
            return word.substr(name.size() + 1);
    return "";
}
