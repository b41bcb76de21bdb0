#pragma once
// A fresh, empty per-user folder for one test: XDG_CONFIG_HOME points to a new
// temporary directory for the test's lifetime, so instances created inside it
// read and write only there.
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

#include "UserData.h"

class UserFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous = juce::SystemStats::getEnvironmentVariable("XDG_CONFIG_HOME", {});
        root = juce::File::getSpecialLocation(juce::File::tempDirectory)
                   .getChildFile("quor-user-" + juce::Uuid().toDashedString());
        ASSERT_TRUE(root.createDirectory());
        ::setenv("XDG_CONFIG_HOME", root.getFullPathName().toRawUTF8(), 1);
    }
    void TearDown() override {
        ::setenv("XDG_CONFIG_HOME", previous.toRawUTF8(), 1);
        root.deleteRecursively();
    }

    static juce::File folder() { return dataFolder(); }
    static juce::File file(const char* name) { return dataFile(name); }
    static void writeRaw(const char* name, const std::string& bytes) {
        ASSERT_TRUE(folder().createDirectory());
        ASSERT_TRUE(file(name).replaceWithData(bytes.data(), bytes.size()));
    }
    // Everything in the folder other than the named files.
    static juce::StringArray strayFiles(std::initializer_list<const char*> expected) {
        juce::StringArray out;
        for (const auto& f : folder().findChildFiles(juce::File::findFilesAndDirectories, false, "*"))
            out.add(f.getFileName());
        for (auto* name : expected) out.removeString(name);
        return out;
    }

    juce::String previous;
    juce::File root;
};
