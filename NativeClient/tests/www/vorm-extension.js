// The page's side of the extension link. A page object of protocol "V2" relays frame texts
// unchanged, so the page itself cuts each request message into chunk envelopes
// {"id", "part", "totalParts", "data"} and joins the envelopes of the responses.
var VormExtension = (function () {
  "use strict";
  var MaxChunkSize = 524288;                 // bytes of message text in one envelope
  var FrameBudget = 1048576 - 1 - 256;       // escaped data that still fits one frame

  function utf8Length(code) {
    return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
  }

  // Pieces of text, each at most MaxChunkSize UTF-8 bytes whose escaped form fits a frame, cut
  // between characters.
  function cut(text) {
    var pieces = [], start = 0, bytes = 0, escaped = 0, i = 0;
    while (i < text.length) {
      var code = text.codePointAt(i), units = code > 0xffff ? 2 : 1;
      var size = utf8Length(code);
      var cost = code === 0x22 || code === 0x5c ? 2 : code < 0x20 ? 6 : size;
      if (bytes + size > MaxChunkSize || escaped + cost > FrameBudget) {
        pieces.push(text.slice(start, i));
        start = i;
        bytes = escaped = 0;
      }
      bytes += size;
      escaped += cost;
      i += units;
    }
    if (start < text.length) pieces.push(text.slice(start));
    return pieces;
  }

  // One extension page object: Request(name, parameters, onMessage) sends a request and hands
  // every response message of it to onMessage, up to its "Success" or "Fail"; events go to
  // onEvent; onExit runs when the extension ended (pending requests then get a "Fail").
  function Link(object) {
    this.object = object;
    this.envelopeCounter = 0;
    this.requestCounter = 0;
    this.pending = {};
    this.partial = {};
    this.onEvent = function () {};
    this.onExit = function () {};
    this.envelopesSent = 0;
    var self = this;
    object.Response = function (envelope) { self.receive(envelope); };
    object.OnExtensionExit = function () { self.exited(); };
  }

  Link.prototype.send = function (message) {
    var text = JSON.stringify(message), pieces = cut(text);
    var id = ++this.envelopeCounter;
    for (var part = 0; part < pieces.length; ++part) {
      var sent = this.object.Request(JSON.stringify({
        id: id, part: part + 1, totalParts: pieces.length, data: pieces[part]
      }));
      if (sent !== true) throw new Error("the extension did not take the request");
      ++this.envelopesSent;
    }
  };

  Link.prototype.request = function (name, parameters, onMessage) {
    var id = ++this.requestCounter;
    this.pending[id] = onMessage || function () {};
    try {
      this.send({request: name, id: id, parameters: parameters || {}});
    } catch (e) {
      delete this.pending[id];
      throw e;
    }
    return id;
  };

  // A promise of the final response; progress gets the "Progress" and "Event" responses.
  Link.prototype.call = function (name, parameters, progress) {
    var self = this;
    return new Promise(function (resolve, reject) {
      self.request(name, parameters, function (message) {
        if (message.type === "Success") resolve(message);
        else if (message.type === "Fail") reject(message);
        else if (progress) progress(message);
      });
    });
  };

  Link.prototype.receive = function (envelope) {
    if (!envelope || typeof envelope !== "object") return;
    var joined = this.partial[envelope.id];
    if (envelope.part === 1) joined = this.partial[envelope.id] = {data: [], total: envelope.totalParts};
    if (!joined || envelope.part !== joined.data.length + 1) return;
    joined.data.push(envelope.data);
    if (joined.data.length < joined.total) return;
    delete this.partial[envelope.id];
    var message = JSON.parse(joined.data.join(""));
    var handler = this.pending[message.id];
    if (message.id === 0 || !handler) {
      this.onEvent(message);
      return;
    }
    if (message.type === "Success" || message.type === "Fail") delete this.pending[message.id];
    handler(message);
  };

  Link.prototype.exited = function () {
    var pending = this.pending;
    this.pending = {};
    this.partial = {};
    for (var id in pending) pending[id]({id: Number(id), type: "Fail", value: "The extension ended"});
    this.onExit();
  };

  // The host object "VormHost" (protocol "V1"): one bare request, answered before it returns.
  function host(name, parameters) {
    var answer;
    var before = VormHost.Response;
    VormHost.Response = function (message) { answer = message; };
    try {
      VormHost.Request(JSON.stringify({id: name, request: name, parameters: parameters || {}}));
    } finally {
      VormHost.Response = before;
    }
    return answer;
  }

  return {Link: Link, cut: cut, host: host, MaxChunkSize: MaxChunkSize};
})();
