#include "vesk/loose_version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesk/semver.h"

namespace vesk {
namespace {

TEST(loose_version, reads_the_version_at_the_start) {
  struct Row {
    const char* text;
    // Counts the characters taken from the start, a leading v included, so "v1.2.3 / 2020-01-01"
    // gives 6. A dangling separator is left out: "1.2.3-" gives 5.
    size_t length;  // 0: no version
  };
  const Row rows[] = {
      {"1.2.3", 5},
      {"v1.2.3 / 2020-01-01", 6},
      {"V1.2", 4},
      {"1.2.3, 1.2.4", 5},
      {"1.2.3.", 5},
      {"1.2.3-", 5},
      {"1.2.3...1.2.4", 5},
      {"1.0.0-rc.1+build.5 (x)", 18},
      {"1.0.0rc1)", 8},
      {"0.13.0.dev2", 11},
      {"1.15.0.pre.rc", 13},
      {"2.38.2-0", 8},
      {"2024.03.09", 10},
      {"1.2.3.4.5.6.7.8.9", 17},
      {"1", 0},
      {"1.", 0},
      {".1.2", 0},
      {"v", 0},
      {"vv1.2", 0},
      {"x1.2.3", 0},
      {"", 0},
  };
  for (const Row& row : rows) {
    LooseVersion v;
    EXPECT_EQ(read_loose_version(row.text, v), row.length) << row.text;
  }
}

// Build metadata takes no part in the order but is kept: in a changelog
// "3.1.0+1" is a release of its own.
TEST(loose_version, keeps_the_build_metadata_apart) {
  struct Row {
    const char* text;
    const char* build;
  };
  const Row rows[] = {
      {"3.1.0+1", "1"}, {"1.0.0-rc.1+build.5", "build.5"}, {"3.1.0", ""}, {"3.1.0+", ""}};
  for (const Row& row : rows) {
    LooseVersion v;
    // A bare plus must not spoil the version: "3.1.0+" still reads, with empty metadata, just like
    // "3.1.0".
    ASSERT_GT(read_loose_version(row.text, v), 0u) << row.text;
    EXPECT_EQ(v.build, row.build) << row.text;
  }
}

// A tag after a blank reads only where it is a pre-release's, as a whole
// word; what it reads orders as the same tag written without the blank, as
// written ("Preview" stays "preview").
TEST(loose_version, reads_a_pre_release_tag_after_a_blank) {
  struct Row {
    const char* version;
    const char* tail;
    size_t length;  // 0: no tag
    const char* same_as;
  };
  const Row rows[] = {
      {"6.0", " RC4", 4, "6.0-rc.4"},
      {"6.0", " Preview 1", 10, "6.0-preview.1"},
      {"1.3", " beta1 (2024-01-01)", 6, "1.3-beta.1"},
      {"1.3", " Beta", 5, "1.3-beta"},
      {"1.3", " alpha - 2024-01-01", 6, "1.3-alpha"},
      {"1.3", "\tbeta2", 6, "1.3-beta.2"},
      {"1.3", " beta 2024-01-01", 5, "1.3-beta"},
      {"1.3", " beta testers", 0, "1.3"},
      {"1.3", " betamax", 0, "1.3"},
      {"1.3", " rc4x", 0, "1.3"},
      {"1.3", " b1", 0, "1.3"},
      {"1.3", "beta1", 0, "1.3"},
      {"1.3", " notes", 0, "1.3"},
      {"1.3-rc.1", " beta2", 0, "1.3-rc.1"},
      {"1.3+7", " beta2", 0, "1.3+7"},
  };
  for (const Row& row : rows) {
    auto v = parse_loose_version(row.version);
    ASSERT_TRUE(v) << row.version;
    EXPECT_EQ(read_spaced_prerelease(row.tail, *v), row.length) << row.version << row.tail;
    const auto same = parse_loose_version(row.same_as);
    ASSERT_TRUE(same) << row.same_as;
    for (const Spelling spelling : {Spelling::kSemver, Spelling::kPython}) {
      EXPECT_TRUE(compare_loose(*v, *same, spelling) == 0) << row.version << row.tail;
      EXPECT_EQ(loose_version_key(*v, spelling), loose_version_key(*same, spelling))
          << row.version << row.tail;
    }
  }
}

// Groups in ascending order; the spellings within a group are one version.
void expect_groups(const std::vector<std::vector<const char*>>& groups, Spelling spelling) {
  std::vector<std::pair<const char*, LooseVersion>> all;
  std::vector<size_t> group_of;
  for (size_t g = 0; g < groups.size(); ++g) {
    for (const char* text : groups[g]) {
      const auto v = parse_loose_version(text);
      ASSERT_TRUE(v) << text;
      all.emplace_back(text, *v);
      group_of.push_back(g);
    }
  }
  for (size_t i = 0; i < all.size(); ++i) {
    for (size_t j = 0; j < all.size(); ++j) {
      const auto expected = group_of[i] <=> group_of[j];
      EXPECT_EQ(compare_loose(all[i].second, all[j].second, spelling), expected)
          << all[i].first << " against " << all[j].first;
      EXPECT_EQ(
          loose_version_key(all[i].second, spelling) == loose_version_key(all[j].second, spelling),
          expected == 0)
          << all[i].first << " against " << all[j].first;
    }
  }
}

// PEP 440's rules, for a file spelled its way: words that are one, "dev"
// first, post-releases after their release.
TEST(loose_version, orders_pre_and_post_releases_around_their_release) {
  expect_groups(
      {
          {"0.9"},
          {"1.0.0.dev2", "1.0.0-dev.2", "1.0.0dev2"},
          {"1.0.0a1", "1.0.0-alpha.1", "1.0.0-ALPHA1", "1.0.0alpha1"},
          {"1.0.0-alpha.2"},
          {"1.0.0-alpha.10"},
          {"1.0.0b1", "1.0.0-beta.1", "1.0.0.beta.1"},
          {"1.0.0rc1", "1.0.0-rc.1", "1.0.0c1", "1.0.0.pre.1", "1.0.0-preview.1"},
          {"1.0.0rc1.1"},
          {"1.0.0rc2"},
          {"1.0.0", "1.0", "v1.0.0", "1.0.0+build.5", "01.00.000", "1.0.0.0"},
          {"1.0.0.post1", "1.0.0-post.1"},
          {"1.0.0.1"},
          {"1.0.1-0"},
          {"1.0.1-0.1"},
          {"1.0.1-1"},
          {"1.0.1"},
          {"1.10.0"},
          {"2024.03.09", "2024.3.9"},
          {"99999999999999999999.0.0"},
      },
      Spelling::kPython);
}

// Semver's rules, for every other file: each word is its own, as written
// but for case, and compares as text; "post" and "dev" are words like any.
TEST(loose_version, orders_every_word_apart_elsewhere) {
  expect_groups(
      {
          {"0.9"},
          {"1.0.0-a.1"},
          {"1.0.0-alpha.1", "1.0.0alpha1", "1.0.0-ALPHA.1"},
          {"1.0.0-b.1"},
          {"1.0.0-beta.1", "1.0.0.beta.1"},
          {"1.0.0-dev.2", "1.0.0.dev2"},
          {"1.0.0-post.1", "1.0.0.post1"},
          {"1.0.0-pre.1"},
          {"1.0.0-preview.1", "1.0.0-preview1", "1.0.0-Preview.1"},
          {"1.0.0-preview.2"},
          {"1.0.0-rc.1", "1.0.0rc1", "1.0.0-RC1"},
          {"1.0.0-rc.2"},
          {"1.0.0", "1.0", "1.0.0+build.5", "1.0.0.0"},
          {"1.0.0.1"},
      },
      Spelling::kSemver);
}

// Which spellings say a file follows PEP 440: a word joined to the last
// number, or ".dev" and ".post".
TEST(loose_version, tells_the_python_spelling) {
  struct Row {
    const char* text;
    bool python;
  };
  const Row rows[] = {
      {"1.0.0rc1", true},    {"2.0b2", true},        {"0.13.0.dev2", true},
      {"1.0.1.post1", true}, {"1.0.0a1", true},      {"1.0.0-rc.1", false},
      {"1.0.0-rc1", false},  {"1.0.0-dev.1", false}, {"1.15.0.pre.rc", false},
      {"1.0.0", false},      {"1.0.0.1", false},     {"6.0-preview1", false},
      {"1.0.0+b1", false},
  };
  for (const Row& row : rows) {
    const auto v = parse_loose_version(row.text);
    ASSERT_TRUE(v) << row.text;
    EXPECT_EQ(v->python_style, row.python) << row.text;
  }
}

// The sentinel and the package version are strict semver; read loosely they
// must keep semver's order where a changelog could tell the difference.
TEST(loose_version, agrees_with_semver_on_semver_texts) {
  const char* texts[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                         "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                         "1.0.0+build",  "1.10.9",        "1.10.10",          "2.0.0-0",
                         "2.0.0-0.3.7",  "2.0.0"};
  for (const char* a : texts) {
    for (const char* b : texts) {
      const auto sa = parse_semver(a), sb = parse_semver(b);
      const auto la = parse_loose_version(a), lb = parse_loose_version(b);
      ASSERT_TRUE(sa && sb && la && lb) << a << " " << b;
      for (const Spelling spelling : {Spelling::kSemver, Spelling::kPython}) {
        EXPECT_EQ(compare_loose(*la, *lb, spelling), compare_precedence(*sa, *sb))
            << a << " against " << b;
      }
    }
  }
}

TEST(loose_version, hostile_texts_stay_small) {
  std::string many_numbers = "1";
  for (int i = 0; i < 10000; ++i) many_numbers += ".1";
  std::string many_tags = "1.0.0-";
  for (int i = 0; i < 10000; ++i) many_tags += "a.";
  // Ends the text on a tag, because a trailing separator may not be counted ("1.2.3." reads as 5)
  // and the length check below expects the full size.
  many_tags += "a";
  for (const std::string& text : {many_numbers, many_tags}) {
    LooseVersion v;
    // The reader must consume all 10001 numbers or tags even though it stores only a capped count;
    // stopping at the cap would leave part of the version behind as ordinary text.
    EXPECT_EQ(read_loose_version(text, v), text.size());
    EXPECT_LE(v.number_count, LooseVersion::kMaxNumbers);
    EXPECT_LE(v.tag_count, LooseVersion::kMaxTags);
  }
}

}  // namespace
}  // namespace vesk
