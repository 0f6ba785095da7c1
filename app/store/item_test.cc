#include "app/store/item.h"

#include <gtest/gtest.h>

namespace mivo::app {
namespace {

TEST(Item, YouTubeLinks) {
  for (const char* link :
       {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", "youtube.com/watch?feature=x&v=dQw4w9WgXcQ",
        "https://youtu.be/dQw4w9WgXcQ?t=3", "https://m.youtube.com/shorts/dQw4w9WgXcQ",
        "http://youtube.com/embed/dQw4w9WgXcQ", "HTTPS://Music.YouTube.com/watch?v=dQw4w9WgXcQ",
        "https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ",
        "https://youtube.com:443/live/dQw4w9WgXcQ"}) {
    SCOPED_TRACE(link);
    EXPECT_EQ(youTubeVideo(link), "dQw4w9WgXcQ");
    EXPECT_EQ(youTubeVideo(link, false), link[0] == 'y' ? std::nullopt : youTubeVideo(link));
  }
  for (const char* link :
       {"https://vimeo.com/123", "https://www.youtube.com/watch?v=short",
        "https://www.youtube.com/", "/home/me/a.m4a", "https://youtu.be.evil.com/dQw4w9WgXcQ",
        "https://youtube.com@evil.example/watch?v=dQw4w9WgXcQ",
        "https://evil.example@youtube.com/watch?v=dQw4w9WgXcQ",
        "https://youtube.com:443@evil.example/watch?v=dQw4w9WgXcQ",
        "https://evil.example\\@youtube.com/watch?v=dQw4w9WgXcQ",
        "https://youtube.com\\@evil.example/watch?v=dQw4w9WgXcQ",
        "https://notyoutube.com/watch?v=dQw4w9WgXcQ", "https://youtube.com./watch?v=dQw4w9WgXcQ",
        "https://youtube.com:x/watch?v=dQw4w9WgXcQ", "https://you%74ube.com/watch?v=dQw4w9WgXcQ",
        "ftp://youtube.com/watch?v=dQw4w9WgXcQ", "javascript://youtube.com/watch?v=dQw4w9WgXcQ",
        "https://www.youtube-nocookie.com/watch?v=dQw4w9WgXcQ",
        "https://www.youtube.com/watch?v=dQw4w9WgXcQ extra"}) {
    SCOPED_TRACE(link);
    EXPECT_FALSE(youTubeVideo(link));
  }
}

// The cap counts the text of every field and list: none is a way past it.
TEST(Item, SizeFaultCountsEveryList) {
  Item item;
  item.text.assign(kMaxItemTextBytes - 10, 'a');
  EXPECT_FALSE(sizeFault(item));
  for (auto* list : {&item.tags, &item.aliases, &item.highlights, &item.tasks, &item.speakers}) {
    list->push_back(std::string(20, 'b'));
    EXPECT_TRUE(sizeFault(item));
    list->clear();
  }
}

TEST(Item, SpeakersInOrderOfFirstSpeaking) {
  EXPECT_EQ(speakersOf({{"Tom", 0, 0, "a"},
                        {"", 0, 0, "b"},
                        {"Anna", 0, 0, "c"},
                        {"Tom", 0, 0, "d"},
                        {"anna", 0, 0, "e"}}),
            (std::vector<std::string>{"Tom", "Anna", "anna"}));
  // Many speakers, each speaking twice, the second round backwards.
  std::vector<Segment> segments;
  std::vector<std::string> expected;
  for (int i = 0; i < 5000; ++i) {
    expected.push_back("Speaker " + std::to_string(i));
    segments.push_back({expected.back(), 0, 0, "words"});
  }
  for (int i = 4999; i >= 0; --i)
    segments.push_back({expected[static_cast<std::size_t>(i)], 0, 0, "more"});
  EXPECT_EQ(speakersOf(segments), expected);
}

}  // namespace
}  // namespace mivo::app
