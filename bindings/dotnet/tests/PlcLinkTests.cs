// Tests of PlcLink.cs, compiled by Mono's mcs and run by mono against
// libplclink.so and the simulator (or another driver). One group per process,
// since the library and the simulator keep process-wide state:
//   main     PLCSIM_CONFIG names the file this program writes first
//   sticky   PLCLINK_DRIVER names a driver that keeps its answer after a fetch
//   faults   PLCSIM_CONFIG names the file this program writes first, with refusals
//   exit     the same, and the process must end with a cancelled call still running
//   nodriver PLCLINK_DRIVER names a driver file that does not exist
//   missing  plclink.dll cannot be found, or is not a library
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Runtime.InteropServices;
using System.Text;
using System.Runtime.Serialization.Formatters.Binary;
using System.Threading;
using System.Threading.Tasks;
using PlcLinkNet;

static class PlcLinkTests
{
    const string Hsl = "HSL,0,254,0,0,0";
    const string Plain = "SIM,0,254,0,0,0";

    static string tracePath;

    // A request the HSL driver answers this late: the call parks in UNITI's 30000 ms wait until then.
    const int ParkedMs = 1000;

    static readonly byte[] Answer128 = Enumerable.Range(0, 128).Select(i => (byte)i).ToArray();

    static string Config()
    {
        var text = new StringBuilder();
        text.AppendLine("36 06 => 66 06 00 2A");
        text.AppendLine("37 => FF 01");
        text.AppendLine("38 => none");
        text.AppendLine("3A => 66 3A delay " + ParkedMs);
        text.AppendLine("3B => empty");
        text.AppendLine("39 => " + string.Join(" ", Answer128.Select(b => b.ToString("X2"))));
        text.AppendLine("* => echo");
        text.AppendLine("delay 5");
        text.AppendLine("trace " + tracePath);
        return text.ToString();
    }

    // ---- a small harness -------------------------------------------------

    static int failures;

    static void Check(bool condition, string what)
    {
        if (!condition)
        {
            throw new Exception("check failed: " + what);
        }
    }

    static void Equal<T>(T expected, T actual, string what)
    {
        if (!EqualityComparer<T>.Default.Equals(expected, actual))
        {
            throw new Exception(what + ": expected " + expected + ", got " + actual);
        }
    }

    static void Bytes(byte[] expected, byte[] actual, string what)
    {
        if (!expected.SequenceEqual(actual))
        {
            throw new Exception(what + ": expected " + BitConverter.ToString(expected) + ", got " +
                                BitConverter.ToString(actual));
        }
    }

    static T Throws<T>(Action action, string what) where T : Exception
    {
        try
        {
            action();
        }
        catch (T e)
        {
            return e;
        }
        catch (Exception e)
        {
            throw new Exception(what + ": expected " + typeof(T).Name + ", got " + e);
        }
        throw new Exception(what + ": expected " + typeof(T).Name + ", nothing was thrown");
    }

    static PlcLinkCallException Fails(short code, string entry, Action action)
    {
        var e = Throws<PlcLinkCallException>(action, entry + " " + code);
        Equal(code, e.Code, "code");
        Equal(entry, e.Entry, "entry of " + e.Message);
        Equal(PlcLinkCallException.MeaningOf(entry, code), e.Meaning, "meaning");
        Equal(PlcLinkCallException.FailureOf(entry, code), e.Failure, "failure");
        Check(e.Message.Contains(e.Meaning), "the message says the meaning: " + e.Message);
        return e;
    }

    static void WaitUntil(Func<bool> condition, int milliseconds, string what)
    {
        var clock = System.Diagnostics.Stopwatch.StartNew();
        while (!condition())
        {
            if (clock.ElapsedMilliseconds > milliseconds)
            {
                throw new Exception("not within " + milliseconds + " ms: " + what);
            }
            Thread.Sleep(2);
        }
    }

    // Of a type exactly, not one derived from it.
    static T ThrowsExactly<T>(Action action, string what) where T : Exception
    {
        var e = Throws<T>(action, what);
        Equal(typeof(T), e.GetType(), what + ": " + e.Message);
        return e;
    }

    static T RoundTrip<T>(T value)
    {
        var formatter = new BinaryFormatter();
        using (var stream = new MemoryStream())
        {
            formatter.Serialize(stream, value);
            stream.Position = 0;
            return (T)formatter.Deserialize(stream);
        }
    }

    // A switch over every name that shares a code with another: it compiles only while they differ.
    static string Said(PlcLinkFailure failure)
    {
        switch (failure)
        {
            case PlcLinkFailure.TooLong: return "too long";
            case PlcLinkFailure.ReleaseRefused: return "release refused";
            case PlcLinkFailure.NotOpen: return "not open";
            case PlcLinkFailure.EmptyRequest: return "empty";
            case PlcLinkFailure.NoPort: return "no port";
            case PlcLinkFailure.Outstanding: return "outstanding";
            default: return failure.ToString();
        }
    }

    static void Run(string name, Action test)
    {
        var clock = System.Diagnostics.Stopwatch.StartNew();
        try
        {
            test();
            Console.WriteLine("PASS " + name + " (" + clock.ElapsedMilliseconds + " ms)");
        }
        catch (Exception e)
        {
            failures++;
            Console.WriteLine("FAIL " + name + ": " + e);
        }
        // Whatever a test left open, the next one starts closed.
        try
        {
            PlcLinkNative.Close_Unite();
        }
        catch (DllNotFoundException)
        {
        }
    }

    static byte[] B(params int[] values)
    {
        return values.Select(v => (byte)v).ToArray();
    }

    static string TraceSince(long offset)
    {
        using (var stream = new FileStream(tracePath, FileMode.Open, FileAccess.Read, FileShare.ReadWrite))
        {
            stream.Seek(offset, SeekOrigin.Begin);
            return new StreamReader(stream).ReadToEnd();
        }
    }

    static long TraceLength()
    {
        return File.Exists(tracePath) ? new FileInfo(tracePath).Length : 0;
    }

    // ---- the groups --------------------------------------------------------

    static void Main_Group()
    {
        string config = Environment.GetEnvironmentVariable("PLCSIM_CONFIG");
        Check(!string.IsNullOrEmpty(config), "PLCSIM_CONFIG is set");
        tracePath = Path.Combine(Path.GetDirectoryName(Path.GetFullPath(config)), "dotnet-trace.txt");
        File.Delete(config);
        File.Delete(tracePath);
        File.WriteAllText(config, Config());

        Run("record layout as the header's", () =>
        {
            var type = typeof(PlcLinkNative.MessageRecord);
            Equal(1028, Marshal.SizeOf(type), "size");
            Equal(0, (int)Marshal.OffsetOf(type, "Capacity"), "Capacity");
            Equal(2, (int)Marshal.OffsetOf(type, "Length"), "Length");
            Equal(4, (int)Marshal.OffsetOf(type, "Data"), "Data");
        });

        Run("identity and placeholders", () =>
        {
            Equal((short)10, PlcLinkNative.Get_Ident(), "Get_Ident");
            Equal(0, PlcLinkNative.HPFS_Req(7), "HPFS_Req");
            Equal(0, PlcLinkNative.HPFS_Req2(-7), "HPFS_Req2");
            Equal(0, PlcLinkNative.HPFS_Req3(1, 2), "HPFS_Req3");
        });

        Run("every exchange entry through the declarations", () =>
        {
            byte[] tool = Encoding.ASCII.GetBytes(Hsl + "\0");
            Equal((short)0, PlcLinkNative.SetPLCTool(tool), "SetPLCTool");
            Equal("HSL 0.254.0.0.0\0", Encoding.ASCII.GetString(tool), "the text as the library rewrote it");
            short port;
            Equal((short)0, PlcLinkNative.Get_Port(out port), "Get_Port");
            Check(port >= 1 && port <= 16, "port 1 to 16");
            var request = PlcLinkNative.MessageRecord.Create();
            var answer = PlcLinkNative.MessageRecord.Create();
            request.Length = 2;
            request.Data[0] = 0x36;
            request.Data[1] = 0x06;

            Equal((short)0, PlcLinkNative.UNITO(port, ref request), "UNITO");
            answer.Capacity = 2 + 128;
            Equal((short)0, PlcLinkNative.UNITI(port, ref answer), "UNITI");
            Equal((ushort)4, answer.Length, "UNITI answer length");
            Bytes(B(0x66, 0x06, 0x00, 0x2A), answer.Data.Take(4).ToArray(), "UNITI answer");

            Equal((short)0, PlcLinkNative.UNITO_TIMEOUT(port, ref request, 500), "UNITO_TIMEOUT");
            answer = PlcLinkNative.MessageRecord.Create();
            answer.Capacity = 2 + 128;
            Equal((short)0, PlcLinkNative.UNITI_TIMEOUT(port, ref answer, 1000), "UNITI_TIMEOUT");
            Equal((ushort)4, answer.Length, "UNITI_TIMEOUT answer length");

            int before = (ushort)PlcLinkNative.UNITObis(-1);
            Equal((short)0, PlcLinkNative.UNITObis(port), "UNITObis resends the short request");
            Equal(before + 1, (int)(ushort)PlcLinkNative.UNITObis(-1), "UNITObis(-1) counts the resend");
            answer = PlcLinkNative.MessageRecord.Create();
            answer.Capacity = 2 + 128;
            Equal((short)0, PlcLinkNative.UNITI_2(port, ref answer, 0x66), "UNITI_2");
            Bytes(B(0x66, 0x06, 0x00, 0x2A), answer.Data.Take(answer.Length).ToArray(), "UNITI_2 answer");

            request.Length = 3;
            request.Data[0] = 0x40;
            Equal((short)0, PlcLinkNative.UNITOL(port, ref request), "UNITOL");
            answer = PlcLinkNative.MessageRecord.Create();
            answer.Capacity = 2 + 128;
            Equal((short)0, PlcLinkNative.UNITI(port, ref answer), "UNITI after UNITOL");
            Bytes(B(0x40, 0x06, 0x00), answer.Data.Take(answer.Length).ToArray(), "echo of the long request");

            Equal((short)107, PlcLinkNative.UNITO(17, ref request), "UNITO on port 17");
            Equal((short)0, PlcLinkNative.Free_Port(port), "Free_Port");
            Equal((short)0, PlcLinkNative.Close_Unite(), "Close_Unite");
            Equal((short)2, PlcLinkNative.Get_Port(out port), "Get_Port once closed");
            Equal((short)0, PlcLinkNative.Open_Unite(), "Open_Unite");
            Equal((short)0, PlcLinkNative.ShutDownPCNC(), "ShutDownPCNC (no session to end natively)");
            Equal((short)0, PlcLinkNative.Close_Unite(), "Close_Unite");
        });

        Run("the tool text as the library rewrote it", () =>
        {
            using (var link = PlcLink.Open(Hsl))
            {
                Equal("HSL 0.254.0.0.0", link.Tool, "Tool");
            }
            using (var link = PlcLink.OpenDefault())
            {
                Equal(null, link.Tool, "the default link has no tool text");
            }
        });

        Run("a 1024-byte long request and a 128-byte answer", () =>
        {
            byte[] request = Enumerable.Range(0, 1024).Select(i => (byte)(i * 7 + 1)).ToArray();
            long mark = TraceLength();
            using (var link = PlcLink.Open(Hsl))
            using (var port = link.GetPort())
            {
                Answer echo = port.Exchange(request, longRequest: true, wait: 2000);
                Bytes(request.Take(128).ToArray(), echo.Data, "the echo: the first 128 bytes");
                Check(TraceSince(mark).Contains("Drv_Send_Long port=" + port.Number + " count=1024"),
                      "the driver was handed all 1024 bytes");
                Answer full = port.Exchange(B(0x39));
                Bytes(Answer128, full.Data, "the 128-byte answer");
                Equal((short)0, full.Code, "its code");
                Fails(102, "UNITI_TIMEOUT", () => port.Exchange(B(0x39), wait: 20, room: 127));
                Fails(1, "UNITOL", () => port.Exchange(new byte[1025], longRequest: true));
                Fails(1, "UNITO", () => port.Exchange(new byte[129]));
                Fails(1, "UNITO_TIMEOUT", () => port.Exchange(new byte[129], sendTimeout: 10));
                Fails(2, "UNITO", () => port.Exchange(new byte[0]));
                Check(PlcLinkCallException.MeaningOf("UNITOL", 1) != PlcLinkCallException.MeaningOf("UNITO", 1),
                      "code 1 means something else for UNITOL");
            }
        });

        Run("146 is returned, not lost", () =>
        {
            using (var link = PlcLink.Open(Plain))
            using (var port = link.GetPort())
            {
                Answer answer = port.Exchange(B(0x37, 0x00));
                Equal(PlcLinkCode.AnswerFF, answer.Code, "code");
                Check(answer.BeginsWithFF, "BeginsWithFF");
                Bytes(B(0xFF, 0x01), answer.Data, "the answer stands");
                answer = port.Exchange(B(0x37), expect: 0xFF);
                Check(answer.BeginsWithFF, "UNITI_2 passes 146 too");
            }
        });

        Run("103 at once on a plain driver, after the waits and a counted resend on HSL", () =>
        {
            using (var link = PlcLink.Open(Plain))
            using (var port = link.GetPort())
            {
                int before = link.ResendCount;
                Fails(103, "UNITI", () => port.Exchange(B(0x38)));
                Equal(before, link.ResendCount, "no resend on a plain driver");
            }
            using (var link = PlcLink.Open(Hsl))
            using (var port = link.GetPort())
            {
                int before = link.ResendCount;
                var clock = System.Diagnostics.Stopwatch.StartNew();
                Fails(103, "UNITI_TIMEOUT", () => port.Exchange(B(0x38), wait: 40));
                // Two waits of 40 ms on a millisecond tick: each at least 39 ms of real time.
                Check(clock.ElapsedMilliseconds >= 78, "two waits of 40 ms: " + clock.ElapsedMilliseconds);
                Equal(before + 1, link.ResendCount, "the resend is counted");
                Equal(link.ResendCount, (int)(ushort)PlcLinkNative.UNITObis(-1), "ResendCount is UNITObis(-1)");
                port.Send(B(0x36, 0x06));
                Fails(3, "UNITObis", () => port.Resend());
                port.Receive(wait: 2000);
                port.Resend();
                Equal(before + 3, link.ResendCount, "Resend counts, refused or not");
                Bytes(B(0x66, 0x06, 0x00, 0x2A), port.Receive(wait: 2000).Data, "the resent request's answer");
            }
        });

        Run("two threads exchange on two ports at once", () =>
        {
            using (var link = PlcLink.Open(Hsl))
            using (var first = link.GetPort())
            using (var second = link.GetPort())
            {
                Check(first.Number != second.Number, "two ports");
                var errors = new List<Exception>();
                var start = new Barrier(2);
                Func<Port, byte, ThreadStart> work = (port, tag) => () =>
                {
                    try
                    {
                        start.SignalAndWait();
                        for (int i = 0; i < 25; i++)
                        {
                            byte[] request = B(0x50, tag, i);
                            Bytes(request, port.Exchange(request, wait: 2000).Data, "own answer on port " + port.Number);
                        }
                    }
                    catch (Exception e)
                    {
                        lock (errors) errors.Add(e);
                    }
                };
                var threads = new[] { new Thread(work(first, 1)), new Thread(work(second, 2)) };
                foreach (var t in threads) t.Start();
                foreach (var t in threads) t.Join();
                Check(errors.Count == 0, string.Join("; ", errors));
            }
        });

        Run("a failed exchange in using: the port is freed and the link closed", () =>
        {
            long mark = TraceLength();
            Port kept = null;
            Throws<PlcLinkCallException>(() =>
            {
                using (var link = PlcLink.Open(Plain))
                using (var port = link.GetPort())
                {
                    kept = port;
                    port.Exchange(B(0x38));
                }
            }, "the exchange's exception leaves the using blocks");
            string trace = TraceSince(mark);
            int release = trace.IndexOf("Drv_Release_Port port=" + kept.Number + " -> 0");
            int close = trace.LastIndexOf("Drv_Close -> 0");
            Check(release >= 0, "the port was released:\n" + trace);
            Check(close > release, "then the driver was closed:\n" + trace);
            short ignored;
            Equal((short)2, PlcLinkNative.Get_Port(out ignored), "the link is closed");
            Throws<PlcLinkClosedException>(() => kept.Exchange(B(0x36)), "a freed port");
            using (var again = PlcLink.Open(Plain))
            {
                Equal(kept.Number, again.GetPort().Number, "the same port is free again");
            }
        });

        Run("disposing the link frees the ports still held", () =>
        {
            long mark = TraceLength();
            var link = PlcLink.Open(Plain);
            Port a = link.GetPort(), b = link.GetPort();
            link.Dispose();
            string trace = TraceSince(mark);
            Check(trace.Contains("Drv_Release_Port port=" + a.Number + " -> 0") &&
                  trace.Contains("Drv_Release_Port port=" + b.Number + " -> 0"), "both released:\n" + trace);
            link.Dispose();
            Throws<PlcLinkClosedException>(() => link.GetPort(), "GetPort on a closed link");
            Throws<PlcLinkClosedException>(() => Console.WriteLine(link.ResendCount), "ResendCount on a closed link");
        });

        Run("opening errors leave nothing open", () =>
        {
            var e = Fails(-1, "SetPLCTool", () => PlcLink.Open("FIP,1,2"));
            Check(e.Meaning.Contains("network tool text"), e.Meaning);
            Equal(PlcLinkFailure.OpenFailed, e.Failure, "Failure");
            using (var link = PlcLink.Open(Plain))
            {
                Throws<PlcLinkAlreadyOpenException>(() => PlcLink.OpenDefault(), "a second link");
                Throws<ArgumentException>(() => link.GetPort().Exchange(B(1), longRequest: true, sendTimeout: 5),
                                          "UNITOL has no time-out");
            }
            Throws<ArgumentNullException>(() => PlcLink.Open(null), "no tool text");
        });

        Run("a wrong argument is refused before anything is sent", () =>
        {
            using (var link = PlcLink.Open(Plain))
            using (var port = link.GetPort())
            {
                var cases = new[]
                {
                    Tuple.Create("room above 1024", typeof(ArgumentOutOfRangeException), (Action)(() => port.Exchange(B(0x36, 0x06), room: 2000))),
                    Tuple.Create("room below 0", typeof(ArgumentOutOfRangeException), (Action)(() => port.Exchange(B(0x36, 0x06), room: -1))),
                    Tuple.Create("wait and expect", typeof(ArgumentException), (Action)(() => port.Exchange(B(0x36, 0x06), wait: 200, expect: 0x66))),
                    Tuple.Create("a negative wait", typeof(ArgumentOutOfRangeException), (Action)(() => port.Exchange(B(0x36, 0x06), wait: TimeSpan.FromMilliseconds(-1)))),
                    Tuple.Create("a wait past 2^32-1 ms", typeof(ArgumentOutOfRangeException), (Action)(() => port.Exchange(B(0x36, 0x06), wait: TimeSpan.FromDays(50)))),
                    Tuple.Create("a negative send time-out", typeof(ArgumentOutOfRangeException), (Action)(() => port.Exchange(B(0x36, 0x06), sendTimeout: -5))),
                    Tuple.Create("TimeSpan.MaxValue as the wait", typeof(ArgumentOutOfRangeException), (Action)(() => port.Exchange(B(0x36, 0x06), wait: TimeSpan.MaxValue))),
                    Tuple.Create("TimeSpan.MinValue as the send time-out", typeof(ArgumentOutOfRangeException), (Action)(() => port.Exchange(B(0x36, 0x06), sendTimeout: TimeSpan.MinValue))),
                    Tuple.Create("TimeSpan.MaxValue as the cancel limit", typeof(ArgumentOutOfRangeException), (Action)(() => link.CancelLimit = TimeSpan.MaxValue)),
                    Tuple.Create("TimeSpan.MaxValue as the close limit", typeof(ArgumentOutOfRangeException), (Action)(() => link.Close(TimeSpan.MaxValue))),
                    Tuple.Create("longRequest with sendTimeout", typeof(ArgumentException), (Action)(() => port.Exchange(B(0x36, 0x06), longRequest: true, sendTimeout: 5))),
                    Tuple.Create("no request", typeof(ArgumentNullException), (Action)(() => port.Exchange(null))),
                    Tuple.Create("room above 1024, asynchronously", typeof(ArgumentOutOfRangeException), (Action)(() => port.ExchangeAsync(B(0x36, 0x06), room: 2000))),
                };
                foreach (var c in cases)
                {
                    long mark = TraceLength();
                    Exception e = Throws<Exception>(c.Item3, c.Item1);
                    Equal(c.Item2, e.GetType(), c.Item1 + ": " + e.Message);
                    Check(!e.Message.Contains("ctypes") && e.Message.Length > 20, c.Item1 + " says what is wrong: " + e.Message);
                    string trace = TraceSince(mark);
                    Check(!trace.Contains("Drv_"), c.Item1 + ": nothing went to the driver:\n" + trace);
                    Check(!port.Busy, c.Item1 + ": the port is not left busy");
                }
                Bytes(B(0x66, 0x06, 0x00, 0x2A), port.Exchange(B(0x36, 0x06)).Data, "the port still works (no 3)");
            }
        });

        Run("the name of what happened, told apart per entry; a switch over the names", () =>
        {
            var said = new List<string>();
            using (var link = PlcLink.Open(Plain))
            {
                var held = new List<Port>();
                var noPort = Throws<PlcLinkCallException>(() => { while (true) held.Add(link.GetPort()); }, "a 17th port");
                Equal(16, held.Count, "ports");
                Equal((short)3, noPort.Code, "Get_Port's code");
                said.Add(Said(noPort.Failure));
                Port port = held[0];
                port.Send(B(0x36, 0x06));
                said.Add(Said(Fails(3, "UNITO", () => port.Send(B(0x36, 0x06))).Failure));
                port.Receive();
                said.Add(Said(Fails(1, "UNITO", () => port.Send(new byte[129])).Failure));
                said.Add(Said(Fails(2, "UNITO", () => port.Send(new byte[0])).Failure));
                Port other = held[1];
                Equal((short)0, PlcLinkNative.Free_Port(other.Number), "freed behind the binding's back");
                var refused = Fails(1, "Free_Port", () => other.Free());
                said.Add(Said(refused.Failure));
                Check(refused.Message.Contains("ReleaseRefused") && !refused.Message.Contains("TooLong"), refused.Message);
                foreach (Port p in held) p.Dispose();
            }
            said.Add(Said(new PlcLinkCallException("Get_Port", 2).Failure));
            Equal("no port, outstanding, too long, empty, release refused, not open", string.Join(", ", said), "the names");
            Equal(PlcLinkFailure.DriverResult, PlcLinkCallException.FailureOf("UNITObis", 5), "UNITObis 5");
            Equal(PlcLinkFailure.DriverRefused, PlcLinkCallException.FailureOf("UNITObis", 6), "UNITObis 6");
            Equal(PlcLinkFailure.Unknown, PlcLinkCallException.FailureOf("UNITI", 5), "UNITI 5");
            Equal((short)1, PlcLinkCode.ReleaseRefused, "the raw codes keep the header's names");
        });

        Run("an empty answer: 146 as the library gives it, and it does not begin with 0xFF", () =>
        {
            using (var link = PlcLink.Open(Plain))
            using (var port = link.GetPort())
            {
                Answer empty = port.Exchange(B(0x3B));
                Equal(PlcLinkCode.AnswerFF, empty.Code, "the library's code");
                Equal(0, empty.Data.Length, "no bytes");
                Check(!empty.BeginsWithFF, "BeginsWithFF only when it does");
                Answer ff = port.Exchange(B(0x37));
                Check(ff.BeginsWithFF && ff.Code == PlcLinkCode.AnswerFF, "an answer that begins with 0xFF");
            }
        });

        Run("closing waits for a running call up to its limit, then names the busy port", () =>
        {
            long mark = TraceLength();
            var link = PlcLink.Open(Hsl);
            Port port = link.GetPort();
            Answer parked = null;
            Exception parkedError = null;
            var thread = new Thread(() =>
            {
                try { parked = port.Exchange(B(0x3A)); }
                catch (Exception e) { parkedError = e; }
            });
            thread.Start();
            WaitUntil(() => port.Busy, 2000, "the call runs");
            var clock = System.Diagnostics.Stopwatch.StartNew();
            var busy = ThrowsExactly<PlcLinkBusyException>(() => link.Close(TimeSpan.FromMilliseconds(100)), "Close(100 ms)");
            long waited = clock.ElapsedMilliseconds;
            Check(waited >= 90 && waited < ParkedMs - 100, "waited its limit: " + waited + " ms");
            Equal(port.Number.ToString(), string.Join(",", busy.Ports), "the busy ports");
            Check(busy.Message.Contains("port " + port.Number), "names the port: " + busy.Message);
            Throws<PlcLinkBusyException>(() => link.Dispose(), "Dispose waits for none");
            Throws<PlcLinkClosedException>(() => link.GetPort(), "a closing link takes no new port");
            Check(thread.IsAlive, "the parked call still runs");
            Throws<ArgumentOutOfRangeException>(() => link.CloseLimit = -1, "a negative limit");
            link.CloseLimit = TimeSpan.FromSeconds(10);
            link.Dispose();
            thread.Join();
            Check(parkedError == null, "the parked call was not cut off: " + parkedError);
            Bytes(B(0x66, 0x3A), parked.Data, "its answer");
            string trace = TraceSince(mark);
            int fetched = trace.IndexOf("Drv_Fetch port=" + port.Number + " address=20 00 FE 00 00 00 -> 0 count=2 data=66 3A");
            int released = trace.IndexOf("Drv_Release_Port port=" + port.Number);
            Check(fetched >= 0 && released > fetched, "the port was released after its answer:\n" + trace);
            Throws<PlcLinkClosedException>(() => port.Exchange(B(0x36)), "the port is freed");
            using (PlcLink.Open(Plain)) { }
        });

        Run("a port in a call: Free refuses, Dispose frees it when the call ends, a second call is refused", () =>
        {
            using (var link = PlcLink.Open(Hsl))
            {
                Port port = link.GetPort();
                Task<Answer> task = port.ExchangeAsync(B(0x3A));
                var refused = ThrowsExactly<PlcLinkBusyException>(() => port.Free(), "Free in a call");
                Check(refused.Message.Contains("port " + port.Number), refused.Message);
                ThrowsExactly<PlcLinkBusyException>(() => port.Exchange(B(0x36, 0x06)), "a second call on the port");
                long mark = TraceLength();
                port.Dispose();
                Check(!TraceSince(mark).Contains("Drv_Release_Port"), "not released under the call");
                Throws<PlcLinkClosedException>(() => port.Exchange(B(0x36)), "a disposed port takes no call");
                Bytes(B(0x66, 0x3A), task.Result.Data, "the call ends well");
                Check(TraceSince(mark).Contains("Drv_Release_Port port=" + port.Number + " -> 0"), "released after it:\n" + TraceSince(mark));
            }
        });

        Run("ExchangeAsync, SendAsync and ReceiveAsync", () =>
        {
            using (var link = PlcLink.Open(Hsl))
            using (var port = link.GetPort())
            {
                Bytes(B(0x66, 0x06, 0x00, 0x2A), port.ExchangeAsync(B(0x36, 0x06)).Result.Data, "ExchangeAsync");
                port.SendAsync(B(0x36, 0x06)).Wait();
                Bytes(B(0x66, 0x06, 0x00, 0x2A), port.ReceiveAsync(wait: 2000).Result.Data, "SendAsync, ReceiveAsync");
                Func<Task<short>> awaited = async () =>
                {
                    try
                    {
                        await port.ExchangeAsync(new byte[129]);
                        return 0;
                    }
                    catch (PlcLinkCallException e)
                    {
                        return e.Code;
                    }
                };
                Equal((short)1, awaited().Result, "await throws the library's result");
                Check(!port.Busy, "the port is free after a failed call");
            }
        });

        Run("cancelling releases the caller at once; the port stays busy until the library returns", () =>
        {
            using (var link = PlcLink.Open(Hsl))
            using (var port = link.GetPort())
            {
                var cancel = new CancellationTokenSource();
                var clock = System.Diagnostics.Stopwatch.StartNew();
                Task<Answer> task = port.ExchangeAsync(B(0x3A), cancellation: cancel.Token);
                Thread.Sleep(50);
                cancel.Cancel();
                Throws<AggregateException>(() => task.Wait(), "the task ends");
                Check(task.IsCanceled, "cancelled: " + task.Status);
                Check(clock.ElapsedMilliseconds < ParkedMs / 2, "at once: " + clock.ElapsedMilliseconds + " ms");
                Check(port.Busy, "the library's call still runs");
                var busy = ThrowsExactly<PlcLinkBusyException>(() => port.Exchange(B(0x36, 0x06)), "a new call");
                Check(busy.Message.Contains("port " + port.Number) && busy.Message.Contains("cancelled"), busy.Message);
                ThrowsExactly<PlcLinkBusyException>(() => port.ExchangeAsync(B(0x36, 0x06)), "a new asynchronous call, at once");
                WaitUntil(() => !port.Busy, 5000, "the parked call returns");
                Check(clock.ElapsedMilliseconds >= ParkedMs - 50, "busy until then: " + clock.ElapsedMilliseconds + " ms");
                Bytes(B(0x66, 0x06, 0x00, 0x2A), port.Exchange(B(0x36, 0x06)).Data, "then the port takes calls again");
                long mark = TraceLength();
                Check(port.ExchangeAsync(B(0x36, 0x06), cancellation: new CancellationToken(true)).IsCanceled, "cancelled before");
                Check(!TraceSince(mark).Contains("Drv_Send"), "nothing is sent for a call cancelled before it starts");
                Check(!port.Busy, "nor is the port left busy");
            }
        });

        Run("an asynchronous call runs on a thread of its own, not the pool's", () =>
        {
            int workers, completions, least, leastCompletions;
            ThreadPool.GetMaxThreads(out workers, out completions);
            ThreadPool.GetMinThreads(out least, out leastCompletions);
            int size = Math.Max(least, Environment.ProcessorCount);
            Check(ThreadPool.SetMaxThreads(size, completions), "the pool is bounded to " + size);
            var release = new ManualResetEventSlim();
            var started = new CountdownEvent(size);
            try
            {
                for (int i = 0; i < size; i++)
                {
                    ThreadPool.QueueUserWorkItem(_ => { started.Signal(); release.Wait(); });
                }
                Check(started.Wait(5000), "the pool is full");
                using (var link = PlcLink.Open(Plain))
                using (var port = link.GetPort())
                {
                    Check(port.ExchangeAsync(B(0x36, 0x06)).Wait(3000), "done while the pool is full");
                }
            }
            finally
            {
                release.Set();
                ThreadPool.SetMaxThreads(workers, completions);
            }
        });

        Run("waits as TimeSpan or milliseconds, and the link's default wait", () =>
        {
            using (var link = PlcLink.Open(Hsl, defaultWait: TimeSpan.FromMilliseconds(40)))
            using (var port = link.GetPort())
            {
                var clock = System.Diagnostics.Stopwatch.StartNew();
                Fails(103, "UNITI_TIMEOUT", () => port.Exchange(B(0x38)));
                long took = clock.ElapsedMilliseconds;
                Check(took >= 78 && took < 5000, "the default wait, twice (per attempt), not 30000 ms: " + took);
                clock.Restart();
                Fails(103, "UNITI_TIMEOUT", () => port.Exchange(B(0x38), wait: TimeSpan.FromMilliseconds(20)));
                Check(clock.ElapsedMilliseconds < 40 * 2, "the call's own wait wins: " + clock.ElapsedMilliseconds);
                Bytes(B(0x66, 0x06, 0x00, 0x2A), port.Exchange(B(0x36, 0x06), expect: 0x66).Data, "expect: UNITI_2 as before");
                link.DefaultWait = 500;
                Equal(500L, link.DefaultWait.Value.Milliseconds, "DefaultWait in ms");
                Throws<ArgumentOutOfRangeException>(() => link.DefaultWait = -1, "a negative default wait");
                link.DefaultWait = null;
                Equal(false, link.DefaultWait.HasValue, "none: UNITI's 30000 ms");
            }
            Throws<ArgumentOutOfRangeException>(() => PlcLink.Open(Hsl, defaultWait: TimeSpan.FromDays(-1)), "opening with a negative one");
            Equal(1L, ((TimeLimit)TimeSpan.FromTicks(1)).Milliseconds, "a fraction of a millisecond counts as one");
            Equal(4294967295L, ((TimeLimit)uint.MaxValue).Milliseconds, "uint milliseconds");
        });

        Run("one base type for every error; serializable with what they carry", () =>
        {
            foreach (Type type in new[] { typeof(PlcLinkException), typeof(PlcLinkLoadException), typeof(PlcLinkCallException), typeof(PlcLinkBusyException),
                                          typeof(PlcLinkClosedException), typeof(PlcLinkAlreadyOpenException) })
            {
                Check(typeof(PlcLinkException).IsAssignableFrom(type) && type.IsSerializable, type.Name);
                var flags = System.Reflection.BindingFlags.Instance | System.Reflection.BindingFlags.Public | System.Reflection.BindingFlags.NonPublic;
                foreach (Type[] arguments in new[] { Type.EmptyTypes, new[] { typeof(string) }, new[] { typeof(string), typeof(Exception) },
                                                     new[] { typeof(System.Runtime.Serialization.SerializationInfo), typeof(System.Runtime.Serialization.StreamingContext) } })
                {
                    Check(type.GetConstructor(flags, null, arguments, null) != null,
                          type.Name + "(" + string.Join(", ", arguments.Select(a => a.Name)) + ")");
                }
            }
            var call = RoundTrip(new PlcLinkCallException("Free_Port", 1));
            Equal("Free_Port", call.Entry, "Entry");
            Equal((short)1, call.Code, "Code");
            Equal(PlcLinkFailure.ReleaseRefused, call.Failure, "Failure");
            Equal(PlcLinkCallException.MeaningOf("Free_Port", 1), call.Meaning, "Meaning");
            Equal(new PlcLinkCallException("Free_Port", 1).Message, call.Message, "Message");
            var busy = RoundTrip(new PlcLinkBusyException("port 3 and 4 are busy", new short[] { 3, 4 }));
            Equal("3,4", string.Join(",", busy.Ports), "Ports");
            Equal("Port", RoundTrip(new PlcLinkClosedException("Port", "port 2 is freed")).ObjectName, "ObjectName");
            var load = RoundTrip(new PlcLinkLoadException("not there", new DllNotFoundException("plclink.dll")));
            Check(load.InnerException is DllNotFoundException && load.Message == "not there", "the inner exception");
        });

        Run("meanings told apart per entry", () =>
        {
            Check(PlcLinkCallException.MeaningOf("Get_Port", 3) != PlcLinkCallException.MeaningOf("UNITO", 3), "3");
            Check(PlcLinkCallException.MeaningOf("Free_Port", 1) != PlcLinkCallException.MeaningOf("UNITO", 1), "1");
            Check(PlcLinkCallException.MeaningOf("Open_Unite", -1) != PlcLinkCallException.MeaningOf("SetPLCTool", -1), "-1");
            Check(PlcLinkCallException.MeaningOf("UNITI", 6) != PlcLinkCallException.MeaningOf("UNITO", 6), "6");
            Equal("the driver's own result of the resend", PlcLinkCallException.MeaningOf("UNITObis", 5), "UNITObis 5");
            Equal("a result this entry is not known to give", PlcLinkCallException.MeaningOf("UNITI", 5), "UNITI 5");
            Equal("the port number is outside 1 to 16", PlcLinkCallException.MeaningOf("UNITObis", 107), "UNITObis 107");
        });

        Run("a cancel leaves the using blocks at once with its own exception; the link closes itself after", () =>
        {
            long mark = TraceLength();
            Link kept = null;
            Port keptPort = null;
            var clock = System.Diagnostics.Stopwatch.StartNew();
            Func<Task> poll = async () =>
            {
                using (Link link = PlcLink.Open(Hsl, defaultWait: 1000))
                using (Port port = link.GetPort())
                using (var stop = new CancellationTokenSource(50))
                {
                    kept = link;
                    keptPort = port;
                    await port.ExchangeAsync(B(0x38), cancellation: stop.Token);
                }
            };
            var e = Throws<AggregateException>(() => poll().Wait(), "the poll ends");
            Check(e.InnerException is OperationCanceledException, "the cancel, not a busy error: " + e.InnerException);
            Check(clock.ElapsedMilliseconds < 1000, "long before the call ends: " + clock.ElapsedMilliseconds + " ms");
            Check(keptPort.Busy && kept.Closing && !kept.Closed, "the library's call still runs");
            Equal(kept, PlcLink.Current, "the link closing itself is the current one");
            var again = Throws<PlcLinkAlreadyOpenException>(() => PlcLink.Open(Plain), "an open meanwhile");
            Check(again.Link == kept && again.Message.Contains("closes itself"), again.Message);
            WaitUntil(() => kept.Closed, 5000, "the link closes itself");
            // Two waits of 1000 ms on the HSL driver.
            Check(clock.ElapsedMilliseconds >= 1990, "after the call's waits: " + clock.ElapsedMilliseconds + " ms");
            Check(keptPort.Released && PlcLink.Current == null, "the port released, the link gone");
            string trace = TraceSince(mark);
            int released = trace.IndexOf("Drv_Release_Port port=" + keptPort.Number + " -> 0");
            Check(trace.LastIndexOf("Drv_Poll") < released && released < trace.LastIndexOf("Drv_Close"), trace);
            // The library's link was closed on the call's thread; the next open on this thread sets that right.
            using (var link = PlcLink.OpenDefault())
            using (var port = link.GetPort())
            {
                Bytes(B(0x66, 0x06, 0x00, 0x2A), port.Exchange(B(0x36, 0x06)).Data, "the default link works");
            }
        });

        Run("a cancelled call keeps its port only as long as its waits; Close waits for it", () =>
        {
            var link = PlcLink.Open(Hsl);
            Port port = link.GetPort();
            var cancel = new CancellationTokenSource();
            Task<Answer> task = port.ExchangeAsync(B(0x38), wait: 300, cancellation: cancel.Token);
            Thread.Sleep(50);
            cancel.Cancel();
            var busy = ThrowsExactly<PlcLinkBusyException>(() => port.Exchange(B(0x36, 0x06)), "a call meanwhile");
            Check(busy.Message.Contains("cancelled call") && busy.Message.Contains("ms more"), busy.Message);
            var clock = System.Diagnostics.Stopwatch.StartNew();
            link.Close(TimeSpan.FromSeconds(2));
            Check(link.Closed && clock.ElapsedMilliseconds < 1000, "closed once the call ended: " + clock.ElapsedMilliseconds);
            Check(task.IsCanceled, "the task stays cancelled: " + task.Status);
            using (PlcLink.Open(Hsl)) { }
        });

        Run("a call that can be cancelled and could keep its port past CancelLimit is refused", () =>
        {
            using (var link = PlcLink.Open(Hsl))
            using (var port = link.GetPort())
            {
                var token = new CancellationTokenSource().Token;
                long mark = TraceLength();
                var cases = new[]
                {
                    Tuple.Create("wait", (Action)(() => port.ExchangeAsync(B(0x38), wait: uint.MaxValue, cancellation: token)), "wait: 4294967295 ms"),
                    Tuple.Create("wait", (Action)(() => port.ReceiveAsync(wait: 60001, cancellation: token)), "wait: 60001 ms"),
                    Tuple.Create("sendTimeout", (Action)(() => port.ExchangeAsync(B(0x38), sendTimeout: 120001, wait: 0, cancellation: token)), "sendTimeout: 120001 ms"),
                };
                foreach (var c in cases)
                {
                    var e = ThrowsExactly<ArgumentOutOfRangeException>(c.Item2, c.Item3);
                    Equal(c.Item1, e.ParamName, "the argument named");
                    Check(e.Message.StartsWith(c.Item3) && e.Message.Contains("CancelLimit of 120000 ms"), e.Message);
                }
                link.DefaultWait = uint.MaxValue;
                Equal("defaultWait", ThrowsExactly<ArgumentOutOfRangeException>(() => port.ExchangeAsync(B(0x38), cancellation: token), "defaultWait").ParamName, "defaultWait");
                link.DefaultWait = null;
                link.CancelLimit = 1000;
                var uniti = ThrowsExactly<ArgumentOutOfRangeException>(() => port.ExchangeAsync(B(0x38), cancellation: token), "UNITI");
                Check(uniti.Message.Contains("none (UNITI waits 30000 ms)"), uniti.Message);
                Check(!TraceSince(mark).Contains("Drv_"), "refused before anything was sent");
                Check(!port.Busy, "the port is not left busy");
                // A token that cannot be cancelled, no limit, or a limit that fits: the call runs.
                Bytes(B(0x66, 0x06, 0x00, 0x2A), port.ExchangeAsync(B(0x36, 0x06), wait: uint.MaxValue).Result.Data, "no token");
                link.CancelLimit = null;
                Bytes(B(0x66, 0x06, 0x00, 0x2A), port.ExchangeAsync(B(0x36, 0x06), wait: uint.MaxValue, cancellation: token).Result.Data, "no limit");
                link.CancelLimit = 120010;
                Bytes(B(0x66, 0x06, 0x00, 0x2A), port.ExchangeAsync(B(0x36, 0x06), wait: 60000, cancellation: token).Result.Data, "within it");
                Throws<ArgumentOutOfRangeException>(() => link.CancelLimit = -1, "a negative limit");
            }
            using (var link = PlcLink.Open(Plain))
            using (var port = link.GetPort())
            {
                link.CancelLimit = 0;
                var token = new CancellationTokenSource().Token;
                Bytes(B(0x66, 0x06, 0x00, 0x2A), port.ExchangeAsync(B(0x36, 0x06), wait: uint.MaxValue, cancellation: token).Result.Data,
                      "on another driver a wait is one poll");
            }
        });

        Run("every refusal of a closing or closed link is a PlcLinkException", () =>
        {
            var link = PlcLink.Open(Hsl);
            Port port = link.GetPort();
            var cancel = new CancellationTokenSource();
            Task<Answer> parked = port.ExchangeAsync(B(0x3A), cancellation: cancel.Token);
            Thread.Sleep(20);
            cancel.Cancel();
            link.Dispose();
            Check(parked.IsCanceled, "cancelled: " + parked.Status);
            Check(link.Closing && !link.Closed, "closing itself");
            var refusals = new List<Action>
            {
                () => link.GetPort(),
                () => port.Exchange(B(0x36, 0x06)),
                () => port.ExchangeAsync(B(0x36, 0x06)),
                () => Console.WriteLine(link.ResendCount),
                () => port.Resend(),
            };
            foreach (Action refusal in refusals)
            {
                var e = Throws<PlcLinkException>(refusal, "a call while the link closes");
                Check(e is PlcLinkClosedException && e.Message.Contains("closing"), e.ToString());
            }
            WaitUntil(() => link.Closed, 3000, "the link closes itself");
            var closed = Throws<PlcLinkException>(() => link.GetPort(), "a call once it is closed");
            Check(closed is PlcLinkClosedException && ((PlcLinkClosedException)closed).ObjectName == "Link" &&
                  closed.Message.Contains("closed"), closed.ToString());
            using (var held = PlcLink.Open(Plain))
            {
                var second = Throws<PlcLinkException>(() => PlcLink.Open(Plain), "a second link");
                Check(second is PlcLinkAlreadyOpenException && ((PlcLinkAlreadyOpenException)second).Link == held, second.ToString());
            }
        });

        Run("a link never closed can be found and closed", () =>
        {
            PlcLink.Open(Plain).GetPort();
            GC.Collect();
            GC.WaitForPendingFinalizers();
            var e = Throws<PlcLinkAlreadyOpenException>(() => PlcLink.Open(Plain), "an open after it");
            Link dropped = PlcLink.Current;
            Check(dropped != null && dropped == e.Link && !dropped.Closing, "the dropped link is the current one");
            long mark = TraceLength();
            dropped.Dispose();
            Check(TraceSince(mark).Contains("Drv_Release_Port port=1 -> 0"), "its port released");
            Equal(null, PlcLink.Current, "none open");
            using (var again = PlcLink.Open(Plain))
            {
                Equal(again, PlcLink.Current, "the new one");
            }
        });
    }

    // Each group that needs a simulator configuration of its own writes it where PLCSIM_CONFIG says, first.
    static void Configure(string name, string rules)
    {
        string config = Environment.GetEnvironmentVariable("PLCSIM_CONFIG");
        Check(!string.IsNullOrEmpty(config), "PLCSIM_CONFIG is set");
        tracePath = Path.Combine(Path.GetDirectoryName(Path.GetFullPath(config)), "dotnet-" + name + "-trace.txt");
        File.Delete(tracePath);
        File.WriteAllText(config, rules + "trace " + tracePath + "\n");
    }

    static void Faults_Group()
    {
        Configure("faults", "refuse release 1\nrefuse release 3\n");
        Run("a refused release keeps the port the binding's until the driver lets it go", () =>
        {
            using (var link = PlcLink.Open(Plain))
            {
                Port port = link.GetPort();
                Fails(1, "Free_Port", () => port.Free());
                Check(!port.Released, "not released");
                Bytes(B(0x50, 0x01), port.Exchange(B(0x50, 0x01)).Data, "the port still works");
                long mark = TraceLength();
                port.Free();
                Check(port.Released && TraceSince(mark).Contains("Drv_Release_Port port=" + port.Number + " -> 0"),
                      "released on the second try:\n" + TraceSince(mark));
                Port next = link.GetPort();
                Equal(port.Number, next.Number, "the driver hands the same port out again");
                next.Dispose();
                Check(!next.Released, "a refused release in Dispose keeps it the link's");
                Throws<PlcLinkClosedException>(() => next.Exchange(B(0x36)), "a disposed port takes no call");
                mark = TraceLength();
                link.Dispose();
                Check(next.Released && TraceSince(mark).Contains("Drv_Release_Port port=" + next.Number + " -> 0"),
                      "closing the link lets it go:\n" + TraceSince(mark));
            }
        });
    }

    // The process ends while a cancelled call still waits in the library. Mono lets a process end only once
    // every thread in a native call has returned, so the call must end: a wait for ever is refused.
    static void Exit_Group()
    {
        Configure("exit", "38 => none\n");
        Run("a cancelled call: Dispose returns at once and the process ends after the call's waits", () =>
        {
            var link = PlcLink.Open(Hsl);
            Port port = link.GetPort();
            var cancel = new CancellationTokenSource();
            Throws<ArgumentOutOfRangeException>(() => port.ExchangeAsync(B(0x38), wait: uint.MaxValue, cancellation: cancel.Token),
                                                "a wait for ever that can be cancelled");
            Task<Answer> task = port.ExchangeAsync(B(0x38), wait: 300, cancellation: cancel.Token);
            Thread.Sleep(50);
            cancel.Cancel();
            port.Dispose();
            link.Dispose();
            Check(task.IsCanceled && link.Closing && port.Busy, "left to the library");
        });
    }

    static void Sticky_Group()
    {
        Run("the driver swapped: 104 when a second answer does not fit either", () =>
        {
            using (var link = PlcLink.Open(Plain))
            using (var port = link.GetPort())
            {
                Bytes(B(0xAA, 0xBB, 0xCC), port.Exchange(B(0x36, 0x06)).Data, "the other driver's answer");
                Fails(104, "UNITI", () => port.Exchange(B(0x36), room: 2));
                Fails(104, "UNITI_TIMEOUT", () => port.Exchange(B(0x36), wait: 10, room: 2));
            }
        });
    }

    static void No_Driver_Group()
    {
        Run("a driver that cannot be loaded: the opens fail, nothing crashes", () =>
        {
            Fails(-1, "SetPLCTool", () => PlcLink.Open(Hsl));
            Fails(-1, "Open_Unite", () => PlcLink.OpenDefault());
            short port;
            Equal((short)2, PlcLinkNative.Get_Port(out port), "Get_Port");
        });
    }

    static void Missing_Group()
    {
        Run("a missing or unusable DLL says what to copy where", () =>
        {
            PlcLinkException caught = null;
            try
            {
                PlcLink.Open(Hsl).Dispose();
            }
            catch (PlcLinkException any)
            {
                caught = any;
            }
            Check(caught is PlcLinkLoadException, "the base type catches a load error: " + caught);
            var e = (PlcLinkLoadException)caught;
            string text = e.Message;
            Check(text.Contains("plclink.dll"), "names the file: " + text);
            Check(text.Contains(IntPtr.Size == 8 ? "64-bit" : "32-bit"), "says the bitness: " + text);
            Check(text.Contains(AppDomain.CurrentDomain.BaseDirectory), "says where to copy: " + text);
            bool beside = File.Exists(Path.Combine(AppDomain.CurrentDomain.BaseDirectory, "libplclink.so"));
            Check(text.Contains(beside ? "is there but cannot be loaded" : "it is not there"), "says what was found: " + text);
            Throws<PlcLinkLoadException>(() => PlcLink.OpenDefault(), "OpenDefault");
            Console.WriteLine(text);
        });
    }

    static void Windows_Wording_Group()
    {
        Run("on Windows the message names the kit's and the package's folders of the process's bitness", () =>
        {
            string directory = Path.GetTempPath();
            var wrong = new BadImageFormatException("An attempt was made to load a program with an incorrect format.");
            string x64 = PlcLink.LoadFailure(wrong, false, true, directory);
            Check(x64.Contains("64-bit (x64)") && x64.Contains("not one for a 64-bit process") &&
                  x64.Contains("x64\\plclink.dll in the release kit") && x64.Contains("runtimes/win-x64/native/plclink.dll") &&
                  x64.Contains(directory) && x64.Contains("X_UTW2.dll") && x64.Contains("Any CPU"), x64);
            string x86 = PlcLink.LoadFailure(new DllNotFoundException("plclink.dll"), false, false, directory);
            Check(x86.Contains("32-bit (x86)") && x86.Contains("x86\\plclink.dll in the release kit") &&
                  x86.Contains("runtimes/win-x86/native/plclink.dll") &&
                  x86.Contains(Path.Combine(directory, "plclink.dll")) && x86.Contains("it is not there"), x86);
            string entry = PlcLink.LoadFailure(new EntryPointNotFoundException("UNITOL"), false, true, directory);
            Check(entry.Contains("lacks an entry") && entry.Contains("UNITOL"), entry);
            string preload = PlcLink.PreloadFailure(Path.Combine(directory, "x64"), 126, true);
            Check(preload.Contains("X_UTW2.dll") && preload.Contains("runtimes/win-x64/native"), preload);
            foreach (string text in new[] { x64, x86, entry, preload })
            {
                Check(!text.Contains("build/") && !text.Contains("build\\") && !text.Contains("win64") && !text.Contains("win32"),
                      "no build tree: " + text);
            }
        });

        Run("a program built for Any CPU binds the DLL of its bitness in x86\\ or x64\\ beside it", () =>
        {
            string app = Path.Combine(Path.GetTempPath(), "app");
            string x86 = Path.Combine(Path.Combine(app, "x86"), "plclink.dll");
            string x64 = Path.Combine(Path.Combine(app, "x64"), "plclink.dll");
            var both = new HashSet<string> { x86, x64 };
            Equal(x64, PlcLinkPreload.Choose(app, true, both.Contains), "a 64-bit process");
            Equal(x86, PlcLinkPreload.Choose(app, false, both.Contains), "a 32-bit process");
            Equal(null, PlcLinkPreload.Choose(app, true, new HashSet<string> { x86 }.Contains), "no x64\\: the loader's own search");
            Equal(null, PlcLinkPreload.Choose(app, false, p => false), "neither folder");
        });
    }

    static int Main(string[] args)
    {
        string group = args.Length > 0 ? args[0] : "";
        switch (group)
        {
            case "main": Main_Group(); Windows_Wording_Group(); break;
            case "sticky": Sticky_Group(); break;
            case "faults": Faults_Group(); break;
            case "exit": Exit_Group(); break;
            case "nodriver": No_Driver_Group(); break;
            case "missing": Missing_Group(); break;
            default:
                Console.WriteLine("usage: PlcLinkTests.exe main|sticky|faults|exit|nodriver|missing");
                return 2;
        }
        Console.WriteLine(failures == 0 ? "all passed" : failures + " failed");
        return failures == 0 ? 0 : 1;
    }
}
