// The seven tools, as a hand-written SDK server would declare them.
const kinds = ["dictation", "note", "meeting", "transcript"];

const kindsProperty = {
  type: "array",
  items: { type: "string", enum: kinds },
  description: "Which kinds to look in. Leave out for all the person allows.",
};
const limitProperty = {
  type: "integer",
  minimum: 1,
  maximum: 50,
  description: "How many items at most. Default 10.",
};
const afterProperty = {
  type: "string",
  description: "Only items on or after this local date or time: YYYY-MM-DD or YYYY-MM-DD HH:MM.",
};
const beforeProperty = {
  type: "string",
  description: "Only items before this local date or time: YYYY-MM-DD or YYYY-MM-DD HH:MM.",
};
const idProperty = {
  type: "string",
  description: "The item's id, as search_library or list_recent gave it.",
};

function object(properties, required) {
  return { type: "object", properties, required, additionalProperties: false };
}

function tool(name, title, description, inputSchema) {
  return {
    name,
    title,
    description,
    inputSchema,
    annotations: {
      readOnlyHint: name !== "transcribe_file" && name !== "get_transcript",
      openWorldHint: name === "get_transcript",
    },
  };
}

export const tools = [
  tool(
    "search_library",
    "Search Mivo",
    "Search the person's dictations, voice notes, meetings and transcripts in Mivo for words. Every word of the query must appear in an item. Returns the matching items newest first, each with its kind, id, title, date and the passage that matched. Use after/before for questions about a day (the reply says what the time is now).",
    object(
      {
        query: { type: "string", description: "The words to look for, such as a name or a topic." },
        kinds: kindsProperty,
        limit: limitProperty,
        after: afterProperty,
        before: beforeProperty,
      },
      ["query"],
    ),
  ),
  tool(
    "list_recent",
    "List recent items",
    "List the person's most recent dictations, voice notes, meetings and transcripts in Mivo, newest first, each with its kind, id, title, date and first words. Use to see what was said lately or on a given day.",
    object({ kinds: kindsProperty, limit: limitProperty, after: afterProperty, before: beforeProperty }, []),
  ),
  tool(
    "get_dictation",
    "Read a dictation",
    "Read one dictation in full: its text, when it was said, how long it ran and the app it went to.",
    object({ id: idProperty }, ["id"]),
  ),
  tool(
    "get_note",
    "Read a voice note",
    "Read one voice note in full as Markdown, with its date, tags, one-line summary, and the highlights and tasks Mivo found in it.",
    object({ id: idProperty }, ["id"]),
  ),
  tool(
    "get_meeting",
    "Read a meeting",
    "Read one recorded meeting: its title, date, length, app, speakers, summary, highlights, tasks, and the transcript with speaker names and time stamps.",
    object({ id: idProperty }, ["id"]),
  ),
  tool(
    "get_transcript",
    "Read a transcript",
    "Read the transcript of a recording or a YouTube video. Give the id of a transcript already in Mivo, or a YouTube link: Mivo reads the video's captions when it has them and otherwise transcribes the audio on this Mac, with no API key and no limit. A long video without captions takes a while; if it is still running the reply says so and you can ask again.",
    object(
      {
        id: { type: "string", description: "The id of a transcript already in Mivo." },
        url: {
          type: "string",
          description: "A YouTube link to transcribe, or to read again if Mivo already has it.",
        },
      },
      [],
    ),
  ),
  tool(
    "transcribe_file",
    "Transcribe a file",
    "Transcribe an audio or video file on this Mac with Mivo (MP3, M4A, WAV, AIFF, FLAC, MP4, MOV) and return the text. Nothing is uploaded. A long recording takes a while; if it is still running the reply says so and you can read it later with get_transcript.",
    object({ path: { type: "string", description: "The file's full path on this Mac." } }, ["path"]),
  ),
];

export const instructions =
  "Mivo is a dictation and transcription app on this Mac. Through these tools you can read what the person has allowed in Mivo's Settings \u2192 Integrations: their dictations, voice notes, meetings (with summaries and tasks) and transcripts of files and YouTube links. Everything is local. Start with search_library or list_recent to find an item, then read it with the get_ tool for its kind. When a tool says a kind is switched off, tell the person they can turn it on in Mivo \u2192 Settings \u2192 Integrations; do not try another way round.";
