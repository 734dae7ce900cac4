// The Model's answers to the Controller: the image's packages, its MIDI id,
// the version and the texts. In fwtests, in process.

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "model/Model.h"
#include "support/RecordingController.h"

using namespace testing_support;

namespace
{
    using Bytes = std::vector<juce::uint8>;

    /** A descriptor for an image of the test's own making. Only the first
        `size` bytes are the image; the rest of the buffer lies beyond it. */
    struct TestImage final : FirmwareBaseClass
    {
        // The base class is constructed before the members, so the data pointer can be set only in
        // the body, once bytes holds the buffer. imageSize is independent of the buffer's length:
        // 9 with a buffer of 12 leaves three bytes beyond the image, and -1 gives a negative size.
        TestImage (Bytes buffer, int imageSize)
            : FirmwareBaseClass ("Pedal", "2.1", -7)
            , bytes (std::move (buffer))
        {
            data = bytes.data();
            size = imageSize;
        }

        // Owns the memory that data points into, so it must not be resized, and a TestImage must
        // outlive the Model that reads it.
        Bytes bytes;
    };

    /** A message with a code nobody handles. */
    struct Unassigned final : message::BaseMessage
    {
        explicit Unassigned (int code)
            : BaseMessage (code) {}
        // Equality goes by the code alone, since this message carries nothing else.
        bool equals (const BaseMessage& other) const override { return other.type == type; }
    };

    Bytes bytesOf (const juce::Array<juce::uint8>& a) { return { a.begin(), a.end() }; }

    // The nine bytes of the first package. Tests compare against it to show that the stream
    // starts, or starts again, at the beginning of the image.
    const Bytes eraseMessage { 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x51, 0x01, 0xF7 };
    const Bytes lastMessage { 0xF0, 0x00, 0x6E, 0x2A, 0x00, 0x39, 0x52, 0x01, 0x38, 0x18, 0x00, 0x01, 0x30, 0x02, 0x10, 0xF7 };

    // The fixture has the same name as the class under test, so that class is written model::Model
    // throughout. Before a :: the language looks up just namespaces and types, so the member
    // called model does not get in the way.
    struct Model : ::testing::Test
    {
        /** Posts the messages to the Model, delivers everything and returns
            what the Model posted to the Controller. */
        DeliveryLog ask (model::Model& m, std::initializer_list<message::BaseMessage*> messages)
        {
            // Without this the result would also hold the answers to earlier calls, and the size
            // checks in the tests would fail.
            log.clear();
            for (auto* msg : messages)
                m.post (msg);
            deliverAll();
            // Returned by value, so a test can keep one result while a later call clears and
            // refills the shared log.
            return log;
        }

        DeliveryLog ask (std::initializer_list<message::BaseMessage*> messages) { return ask (model, messages); }

        // Posts n requests before delivering any. The Model keeps its place between calls, so
        // packages (100) followed by packages (500) makes 600 requests in one stream.
        DeliveryLog packages (int n, model::Model& m)
        {
            log.clear();
            for (int i = 0; i < n; ++i)
                m.post (new message::NextPackageRequest());
            deliverAll();
            return log;
        }

        DeliveryLog packages (int n) { return packages (n, model); }

        // Members are built in this order and destroyed in reverse. JUCE must come up first and go
        // down last, the controller needs the log it refers to, and the model needs the controller
        // and firmware whose addresses it is given.
        juce::ScopedJuceInitialiser_GUI juce;
        DeliveryLog log;
        RecordingController controller { log };
        FirmwareClass firmware;
        model::Model model { &controller, &firmware, model::ImageVersion::identifier };
    };
} // namespace

TEST_F (Model, cuts_the_image_into_517_packages_and_then_answers_with_empty_data)
{
    // Two requests more than there are packages, to see what comes after the end.
    const auto got = packages (519);
    ASSERT_EQ (got.size(), 519u);

    Bytes joined;
    for (int i = 0; i < 519; ++i)
    {
        const auto& r = got[(size_t) i].as<message::NextPackageResponse>();
        // The image is 9 + 515 * 599 + 16 = 308510 bytes long. Indexes 517 and 518 lie past the
        // end and get no data.
        const auto expectedLength = i == 0 ? 9 : i < 516 ? 599
                                             : i == 516  ? 16
                                                         : 0;

        ASSERT_EQ (r.type, message::NextPackageResponse::code);
        // The index goes on counting past the end, to 517 and 518, while the count stays at 517.
        // Empty data is therefore what marks the end of the stream.
        ASSERT_EQ (r.index, i);
        ASSERT_EQ (r.count, 517);
        ASSERT_EQ (r.data.size(), expectedLength) << "package " << i;
        joined.insert (joined.end(), r.data.begin(), r.data.end());
    }

    EXPECT_EQ (bytesOf (got[0].as<message::NextPackageResponse>().data), eraseMessage);
    EXPECT_EQ (bytesOf (got[516].as<message::NextPackageResponse>().data), lastMessage);
    // The joined packages must equal the whole image, so no byte may be lost, repeated or moved at
    // a package boundary.
    EXPECT_EQ (joined, Bytes (firmware.getData(), firmware.getData() + firmware.getSize()));
}

TEST_F (Model, restarts_at_index_0_with_the_first_message_after_an_update_request)
{
    packages (100);
    const auto got = ask ({ new message::UpdateRequest(), new message::NextPackageRequest() });

    // Two messages went in and one answer came out: the update request rewinds silently.
    ASSERT_EQ (got.size(), 1u);
    const auto& r = got[0].as<message::NextPackageResponse>();
    EXPECT_EQ (r.index, 0);
    EXPECT_EQ (r.count, 517);
    EXPECT_EQ (bytesOf (r.data), eraseMessage);
}

TEST_F (Model, rewinds_also_after_the_end_of_the_stream)
{
    // 13 requests past the end, so the index stands well beyond the count when the rewind comes.
    packages (530);
    ask ({ new message::UpdateRequest() });
    const auto got = packages (517);

    ASSERT_EQ (got.size(), 517u);
    EXPECT_EQ (got[516].as<message::NextPackageResponse>().index, 516);
    EXPECT_EQ (bytesOf (got[516].as<message::NextPackageResponse>().data), lastMessage);
}

TEST_F (Model, answers_midi_id_0x0039_before_during_and_after_the_package_stream)
{
    // Gives -1 unless there is exactly one answer, so a missing or doubled reply fails the
    // comparison instead of reading an element that is not there.
    const auto id = [this] {
        const auto got = ask ({ new message::MidiIdRequest() });
        return got.size() == 1 ? (int) got[0].as<message::MidiIdResponse>().midiId : -1;
    };

    EXPECT_EQ (id(), 0x0039);
    packages (100);
    EXPECT_EQ (id(), 0x0039);
    // With the 100 before, this makes 600 requests, which takes the stream past its 517 packages.
    packages (500);
    EXPECT_EQ (id(), 0x0039);
}

TEST_F (Model, reports_the_identifier_as_version_text_or_the_version_string)
{
    // This second Model reports to the same controller and so to the same log. The two are asked
    // in separate calls to keep their answers apart.
    model::Model versionModel { &controller, &firmware, model::ImageVersion::versionString };

    const auto got = ask ({ new message::SVNNumberRequest() });
    const auto other = ask (versionModel, { new message::SVNNumberRequest() });

    ASSERT_EQ (got.size(), 1u);
    EXPECT_EQ (got[0].as<message::SVNUpdate>().source, 3);
    EXPECT_EQ (got[0].as<message::SVNUpdate>().version, "268578817");
    ASSERT_EQ (other.size(), 1u);
    EXPECT_EQ (other[0].as<message::SVNUpdate>().source, 3);
    EXPECT_EQ (other[0].as<message::SVNUpdate>().version, "1.0.8");
    EXPECT_EQ (model.getIdentifierText(), "268578817");
}

TEST_F (Model, answers_the_product_sentence_exactly)
{
    const auto got = ask ({ new message::ProductInfoRequest() });

    ASSERT_EQ (got.size(), 1u);
    EXPECT_EQ (got[0].as<message::ProductInfoResponse>().text, "This software updater will update your Halden55 firmware to version 1.0.8");
}

TEST_F (Model, answers_the_help_text_of_23_lines_and_995_characters)
{
    const auto got = ask ({ new message::HelpRequest() });
    ASSERT_EQ (got.size(), 1u);
    const auto text = got[0].as<message::HelpResponse>().text;

    EXPECT_EQ (text.length(), 995);
    EXPECT_EQ (text[0], '\n');
    EXPECT_EQ (text.getLastCharacter(), '\n');

    juce::StringArray lines;
    // The empty third argument turns off quote handling, so the quotation marks around "boot" are
    // ordinary text. The newlines at both ends of the text give an empty first and last token,
    // hence 22 newlines make 23 lines.
    lines.addTokens (text, "\n", "");
    ASSERT_EQ (lines.size(), 23);
    EXPECT_EQ (lines[1], "Firmware Update Procedure.");
    EXPECT_EQ (lines[6], " 1. Unplug all cables from the pedal.");
    EXPECT_EQ (lines[16], " 8. If device lists your pedal with: \"boot\" in its name, you are ready to FWupdate. If not, retry the previous steps.");
    EXPECT_EQ (lines[18], "10. Wait for the progress bar to reach 100% and for the pedal to automatically startup.");
    EXPECT_EQ (lines[21], " - Please quit any MIDI related application on your machine as it might interfere with the fwupdater.");
    // Indexes count from 0, while the failure message adds 1 to give the line number.
    for (int empty : { 0, 3, 5, 12, 14, 19, 22 })
        EXPECT_EQ (lines[empty], "") << "line " << empty + 1;
}

TEST_F (Model, posts_nothing_and_keeps_its_place_for_codes_it_does_not_handle)
{
    packages (3);
    // Eight messages that must go unanswered, some of them types the Model itself sends, then one
    // real request. Its answer must have index 3, right after the packages 0 to 2 fetched above.
    const auto got = ask ({ new message::UpdateButtonEnable(), new message::CloseRequest(), new message::HelpResponse ("x"),
                            new message::NextPackageResponse (0, 1, {}), new message::SVNUpdate (2, "1"), new Unassigned (8),
                            new Unassigned (18), new Unassigned (99), new message::NextPackageRequest() });

    ASSERT_EQ (got.size(), 1u);
    EXPECT_EQ (got[0].as<message::NextPackageResponse>().index, 3);
    EXPECT_EQ (got[0].as<message::NextPackageResponse>().data.size(), 599);
}

TEST_F (Model, ends_the_last_package_at_the_last_image_byte_when_the_image_lacks_its_final_F7)
{
    // The buffer goes on past the image with an F7 the Model must not reach.
    TestImage image ({ 0xF0, 0x01, 0x02, 0x03, 0x04, 0x05, 0xF7, 0xF0, 0x06, 0x07, 0xF7, 0x7F }, 9);
    model::Model m { &controller, &image, model::ImageVersion::identifier };

    const auto got = packages (3, m);
    ASSERT_EQ (got.size(), 3u);
    EXPECT_EQ (bytesOf (got[0].as<message::NextPackageResponse>().data), (Bytes { 0xF0, 0x01, 0x02, 0x03, 0x04, 0x05, 0xF7 }));
    // The size of 9 leaves two bytes for the second package. A search for F7 that ignored the size
    // would run on to the eleventh byte and return F0 06 07 F7.
    EXPECT_EQ (bytesOf (got[1].as<message::NextPackageResponse>().data), (Bytes { 0xF0, 0x06 }));
    EXPECT_EQ (got[1].as<message::NextPackageResponse>().count, 2);
    EXPECT_TRUE (got[2].as<message::NextPackageResponse>().data.isEmpty());

    // The id comes from the image's fifth and sixth bytes, high byte first: 04 and 05 give 0x0405.
    EXPECT_EQ (ask (m, { new message::MidiIdRequest() })[0].as<message::MidiIdResponse>().midiId, 0x0405);
    EXPECT_EQ (ask (m, { new message::SVNNumberRequest() })[0].as<message::SVNUpdate>().version, "-7");
}

TEST_F (Model, reads_nothing_of_an_image_too_short_for_a_midi_id_or_without_bytes)
{
    // Six bytes in the buffer but five in the image: the sixth, the id's low byte, is out of
    // bounds, so the id must be 0 and not 0x0405.
    TestImage shortImage ({ 0xF0, 0x01, 0x02, 0x03, 0x04, 0x05 }, 5);
    TestImage negativeSize ({ 0xF0, 0xF7 }, -1);
    FirmwareBaseClass noBytes ("Pedal", "2.1", 1);

    // The casts give the list's elements one common type, which the language needs to deduce it.
    for (FirmwareBaseClass* image : { (FirmwareBaseClass*) &shortImage, (FirmwareBaseClass*) &negativeSize, &noBytes })
    {
        model::Model m { &controller, image, model::ImageVersion::identifier };
        const auto got = ask (m, { new message::MidiIdRequest(), new message::NextPackageRequest(), new message::NextPackageRequest() });

        ASSERT_EQ (got.size(), 3u);
        EXPECT_EQ (got[0].as<message::MidiIdResponse>().midiId, 0);
        const auto& first = got[1].as<message::NextPackageResponse>();
        const auto& second = got[2].as<message::NextPackageResponse>();
        // The short image has no F7 at all and still counts as one package of five bytes. The
        // other two have no packages.
        EXPECT_EQ (first.data.size(), image == &shortImage ? 5 : 0);
        EXPECT_EQ (first.count, image == &shortImage ? 1 : 0);
        // The index advances even when the first answer was already empty.
        EXPECT_EQ (second.index, 1);
        EXPECT_TRUE (second.data.isEmpty());
    }
}
