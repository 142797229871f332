// PlcLink.cs: the C# binding of plclink.dll. C# 7.2, so that this one file
// compiles for .NET Framework 4.5 and later, .NET Standard 2.0, and .NET 6
// and later. The NuGet package PlcLink carries it compiled, with plclink.dll
// for x86 and x64; without the package, add this file to the host's project
// and put plclink.dll of the process's bitness, and the driver X_UTW2.dll,
// beside the program.
//
//   using (var link = PlcLink.Open("HSL,0,254,0,0,0", defaultWait: 2000))
//   using (var port = link.GetPort())
//   {
//       Answer answer = port.Exchange(new byte[] { 0x36, 0x06 });
//   }
//
// PlcLinkNative holds the 17 entries as the DLL exports them; the rest is
// the idiomatic layer over them.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Runtime.InteropServices;
using System.Runtime.Serialization;
using System.Text;
using System.Threading;
using System.Threading.Tasks;

namespace PlcLinkNet
{
    /// <summary>The result codes as numbers, with the names of plclink.h. Several names share a number:
    /// what a code means depends on the entry (see PlcLinkFailure).</summary>
    public static class PlcLinkCode
    {
        public const short OK = 0;
        public const short OpenFailed = -1;
        public const short TooLong = 1;
        public const short ReleaseRefused = 1;
        public const short NotOpen = 2;
        public const short EmptyRequest = 2;
        public const short NoPort = 3;
        public const short Outstanding = 3;
        public const short DriverRefused = 6;
        public const short ResendRefused = 101;
        public const short RefetchFailed = 102;
        public const short NoAnswer = 103;
        public const short DoesNotFit = 104;
        public const short PortBusy = 105;
        public const short BadPort = 107;
        public const short AnswerFF = 146;
    }

    /// <summary>What a failed entry reports, named after the constant of plclink.h it gives for that entry:
    /// 1 is TooLong from a sender and ReleaseRefused from Free_Port. The values are not the codes.</summary>
    public enum PlcLinkFailure
    {
        /// <summary>A code this entry is not known to give.</summary>
        Unknown,
        OpenFailed,
        TooLong,
        ReleaseRefused,
        NotOpen,
        EmptyRequest,
        NoPort,
        Outstanding,
        DriverRefused,
        ResendRefused,
        RefetchFailed,
        NoAnswer,
        DoesNotFit,
        PortBusy,
        BadPort,
        /// <summary>UNITObis: the driver refused the resend with a result of its own.</summary>
        DriverResult,
    }

    /// <summary>
    /// A time in milliseconds, given as an int or uint of milliseconds or as a TimeSpan (a fraction of a
    /// millisecond counts as a whole one). Each use checks its range.
    /// </summary>
    public struct TimeLimit
    {
        private readonly long milliseconds;

        private TimeLimit(long milliseconds)
        {
            this.milliseconds = milliseconds;
        }

        public long Milliseconds { get { return milliseconds; } }

        public static readonly TimeLimit Zero = new TimeLimit(0);

        public static TimeLimit FromMilliseconds(long milliseconds)
        {
            return new TimeLimit(milliseconds);
        }

        public static implicit operator TimeLimit(int milliseconds)
        {
            return new TimeLimit(milliseconds);
        }

        public static implicit operator TimeLimit(uint milliseconds)
        {
            return new TimeLimit(milliseconds);
        }

        public static implicit operator TimeLimit(TimeSpan time)
        {
            long ticks = time.Ticks;
            return new TimeLimit(ticks / TimeSpan.TicksPerMillisecond + (ticks % TimeSpan.TicksPerMillisecond > 0 ? 1 : 0));
        }

        public override string ToString()
        {
            return milliseconds + " ms";
        }

        internal long Checked(string name, long maximum)
        {
            if (milliseconds < 0 || milliseconds > maximum)
            {
                throw new ArgumentOutOfRangeException(name, milliseconds + " ms: " + name + " takes 0 to " + maximum + " ms");
            }
            return milliseconds;
        }
    }

    /// <summary>The entries of plclink.dll, declared as the DLL exports them.</summary>
    public static class PlcLinkNative
    {
        /// <summary>The DLL's name. Mono on Linux maps it to libplclink.so with a dllmap.</summary>
        public const string Library = "plclink.dll";

        public const int ShortData = 128;
        public const int LongData = 1024;

        // Before the first entry is bound: a program built for Any CPU finds the DLL of its bitness in x86\ or x64\.
        static PlcLinkNative()
        {
            PlcLinkPreload.Run();
        }

        /// <summary>
        /// The host's record for a request or an answer: no gaps, little-endian. For an
        /// answer, Capacity counts the bytes after it (2 for Length plus the room for data).
        /// </summary>
        [StructLayout(LayoutKind.Sequential, Pack = 1)]
        public struct MessageRecord
        {
            public ushort Capacity;
            public ushort Length;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = LongData)]
            public byte[] Data;

            /// <summary>A record with its 1024 data bytes allocated, all zero.</summary>
            public static MessageRecord Create()
            {
                return new MessageRecord { Data = new byte[LongData] };
            }
        }

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern short Get_Ident();

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern short Open_Unite();

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern short Close_Unite();

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern short Get_Port(out short port);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern short Free_Port(short port);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern short UNITO(short port, [In] ref MessageRecord request);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern short UNITI(short port, ref MessageRecord answer);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int HPFS_Req(int unused);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int HPFS_Req2(int unused);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int HPFS_Req3(int unused1, int unused2);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern short UNITObis(short port);

        /// <summary>tool: the ANSI text ending in a 0 byte; the library rewrites it in place.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern short SetPLCTool([In, Out] byte[] tool);

        /// <summary>Closes the driver and logs the user off Windows.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern int ShutDownPCNC();

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern short UNITI_2(short port, ref MessageRecord answer, int code);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern short UNITI_TIMEOUT(short port, ref MessageRecord answer, uint timeout);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern short UNITO_TIMEOUT(short port, [In] ref MessageRecord request, int timeout);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
        public static extern short UNITOL(short port, [In] ref MessageRecord request);
    }

    /// <summary>
    /// Loads x86\plclink.dll or x64\plclink.dll beside the program by its full path, whichever is of the
    /// process's bitness, so that the entries bind to it (a program built for Any CPU carries both). The
    /// driver X_UTW2.dll is then looked for beside that DLL first.
    /// </summary>
    internal static class PlcLinkPreload
    {
        private const uint LoadWithAlteredSearchPath = 0x8;
        private static readonly object Gate = new object();
        private static bool done;

        /// <summary>The preload that failed, or null.</summary>
        internal static PlcLinkLoadException Failure { get; private set; }

        internal static void Run()
        {
            lock (Gate)
            {
                if (done)
                {
                    return;
                }
                done = true;
                if (PlcLink.OnUnix)
                {
                    return;
                }
                string path = Choose(AppDomain.CurrentDomain.BaseDirectory, IntPtr.Size == 8, File.Exists);
                if (path == null)
                {
                    return;
                }
                try
                {
                    if (LoadLibraryExW(path, IntPtr.Zero, LoadWithAlteredSearchPath) == IntPtr.Zero)
                    {
                        Failure = new PlcLinkLoadException(PlcLink.PreloadFailure(path, Marshal.GetLastWin32Error(), IntPtr.Size == 8));
                    }
                }
                catch (Exception e) when (e is DllNotFoundException || e is EntryPointNotFoundException)
                {
                    // No kernel32: not Windows after all; the runtime's own search stands.
                }
            }
        }

        /// <summary>The DLL of the bitness in the folder of its name beside the program, when it is there.</summary>
        internal static string Choose(string directory, bool bits64, Func<string, bool> exists)
        {
            string path = Path.Combine(Path.Combine(directory, bits64 ? "x64" : "x86"), PlcLinkNative.Library);
            return exists(path) ? path : null;
        }

        [DllImport("kernel32", CharSet = CharSet.Unicode, SetLastError = true, ExactSpelling = true)]
        private static extern IntPtr LoadLibraryExW(string path, IntPtr reserved, uint flags);
    }

    /// <summary>The base of every error of the binding: plclink.dll cannot be loaded
    /// (PlcLinkLoadException), an entry failed (PlcLinkCallException), a port is still in a call
    /// (PlcLinkBusyException), the link or port is closed or closing (PlcLinkClosedException), another
    /// link is open (PlcLinkAlreadyOpenException). A wrong argument is an ArgumentException.</summary>
    [Serializable]
    public class PlcLinkException : Exception
    {
        public PlcLinkException() { }

        public PlcLinkException(string message) : base(message) { }

        public PlcLinkException(string message, Exception inner) : base(message, inner) { }

        protected PlcLinkException(SerializationInfo info, StreamingContext context) : base(info, context) { }
    }

    /// <summary>plclink.dll is missing, of the wrong bitness, or lacks an entry.</summary>
    [Serializable]
    public class PlcLinkLoadException : PlcLinkException
    {
        public PlcLinkLoadException() { }

        public PlcLinkLoadException(string message) : base(message) { }

        public PlcLinkLoadException(string message, Exception inner) : base(message, inner) { }

        protected PlcLinkLoadException(SerializationInfo info, StreamingContext context) : base(info, context) { }
    }

    /// <summary>A non-zero result of an entry (146 is none: see Answer). Failure names what happened for
    /// that entry; Code is the number the entry returned.</summary>
    [Serializable]
    public class PlcLinkCallException : PlcLinkException
    {
        public string Entry { get; }
        public short Code { get; }
        public PlcLinkFailure Failure { get; }
        public string Meaning { get; }

        public PlcLinkCallException() { }

        public PlcLinkCallException(string message) : base(message) { }

        public PlcLinkCallException(string message, Exception inner) : base(message, inner) { }

        public PlcLinkCallException(string entry, short code)
            : base(entry + ": " + code + " " + MeaningOf(entry, code) + " (" + FailureOf(entry, code) + ")")
        {
            Entry = entry;
            Code = code;
            Failure = FailureOf(entry, code);
            Meaning = MeaningOf(entry, code);
        }

        protected PlcLinkCallException(SerializationInfo info, StreamingContext context) : base(info, context)
        {
            Entry = info.GetString("Entry");
            Code = info.GetInt16("Code");
            Failure = (PlcLinkFailure)info.GetInt32("Failure");
            Meaning = info.GetString("Meaning");
        }

        public override void GetObjectData(SerializationInfo info, StreamingContext context)
        {
            base.GetObjectData(info, context);
            info.AddValue("Entry", Entry);
            info.AddValue("Code", Code);
            info.AddValue("Failure", (int)Failure);
            info.AddValue("Meaning", Meaning);
        }

        private const string Senders = "UNITO UNITO_TIMEOUT UNITOL";
        private const string Receivers = "UNITI UNITI_2 UNITI_TIMEOUT";

        private sealed class Row
        {
            public readonly string[] Entries;
            public readonly short Code;
            public readonly PlcLinkFailure Failure;
            public readonly string Meaning;

            public Row(string entries, short code, PlcLinkFailure failure, string meaning)
            {
                Entries = entries.Split(' ');
                Code = code;
                Failure = failure;
                Meaning = meaning;
            }
        }

        // Where one code means two things, the entry tells them apart.
        private static readonly Row[] Rows =
        {
            new Row("SetPLCTool", -1, PlcLinkFailure.OpenFailed, "the driver refused to open, or the network tool text lacks a complete address"),
            new Row("Open_Unite", -1, PlcLinkFailure.OpenFailed, "the driver refused to open"),
            new Row("UNITO UNITO_TIMEOUT", 1, PlcLinkFailure.TooLong, "the request is longer than 128 bytes"),
            new Row("UNITOL", 1, PlcLinkFailure.TooLong, "the request is longer than 1024 bytes"),
            new Row("Free_Port", 1, PlcLinkFailure.ReleaseRefused, "the driver refused to release the port"),
            new Row("Get_Port Free_Port", 2, PlcLinkFailure.NotOpen, "the link is not open"),
            new Row("UNITO", 2, PlcLinkFailure.EmptyRequest, "the request is empty"),
            new Row("Get_Port", 3, PlcLinkFailure.NoPort, "the driver gave no port"),
            new Row(Senders + " UNITObis", 3, PlcLinkFailure.Outstanding, "the port still has an outstanding request"),
            new Row(Senders, 6, PlcLinkFailure.DriverRefused, "the driver refused the request"),
            new Row("UNITI UNITI_TIMEOUT", 6, PlcLinkFailure.DriverRefused, "the driver refused the fetch of the answer (or reported more than 128 bytes)"),
            new Row("UNITI_2", 6, PlcLinkFailure.DriverRefused, "the driver refused the fetch of the answer, or the second fetch (or reported more than 128 bytes)"),
            new Row("UNITObis", 6, PlcLinkFailure.DriverRefused, "the driver refused the resend"),
            new Row(Receivers, 101, PlcLinkFailure.ResendRefused, "the HSL resend after a failed wait was refused"),
            new Row(Receivers, 102, PlcLinkFailure.RefetchFailed, "the answer did not fit the record and the wait or fetch for another one failed"),
            new Row(Receivers, 103, PlcLinkFailure.NoAnswer, "no answer within the wait"),
            new Row(Receivers, 104, PlcLinkFailure.DoesNotFit, "the answer does not fit the host's record"),
            new Row("UNITO UNITOL UNITObis", 105, PlcLinkFailure.PortBusy, "the driver reports that the port cannot take a new request"),
            new Row(Senders + " " + Receivers + " UNITObis", 107, PlcLinkFailure.BadPort, "the port number is outside 1 to 16"),
            new Row(Receivers, 146, PlcLinkFailure.Unknown, "the answer begins with the byte 0xFF"),
        };

        private static Row Find(string entry, short code)
        {
            return Rows.FirstOrDefault(row => row.Code == code && Array.IndexOf(row.Entries, entry) >= 0);
        }

        /// <summary>What a result of an entry means, told apart per entry.</summary>
        public static string MeaningOf(string entry, short code)
        {
            Row row = Find(entry, code);
            if (row != null)
            {
                return row.Meaning;
            }
            return entry == "UNITObis" ? "the driver's own result of the resend" : "a result this entry is not known to give";
        }

        /// <summary>The name of what a failed entry reports (Unknown for 0, 146, and codes the entry does not give).</summary>
        public static PlcLinkFailure FailureOf(string entry, short code)
        {
            Row row = Find(entry, code);
            if (row != null)
            {
                return row.Failure;
            }
            return entry == "UNITObis" && code != 0 ? PlcLinkFailure.DriverResult : PlcLinkFailure.Unknown;
        }
    }

    /// <summary>A call the binding refuses because a port is still in a call (a call on it from another
    /// thread, or a cancelled asynchronous call the library has not yet returned from), or a close that
    /// found calls still running when its time was up. Ports names them.</summary>
    [Serializable]
    public class PlcLinkBusyException : PlcLinkException
    {
        private readonly short[] ports = new short[0];

        public short[] Ports { get { return (short[])ports.Clone(); } }

        public PlcLinkBusyException() { }

        public PlcLinkBusyException(string message) : base(message) { }

        public PlcLinkBusyException(string message, Exception inner) : base(message, inner) { }

        public PlcLinkBusyException(string message, short[] ports) : base(message)
        {
            this.ports = (short[])ports.Clone();
        }

        protected PlcLinkBusyException(SerializationInfo info, StreamingContext context) : base(info, context)
        {
            ports = (short[])info.GetValue("Ports", typeof(short[]));
        }

        public override void GetObjectData(SerializationInfo info, StreamingContext context)
        {
            base.GetObjectData(info, context);
            info.AddValue("Ports", ports, typeof(short[]));
        }
    }

    /// <summary>A call on a link that is closed or closing, or on a port that is freed. ObjectName names
    /// which ("Link" or "Port"), as an ObjectDisposedException would.</summary>
    [Serializable]
    public class PlcLinkClosedException : PlcLinkException
    {
        public string ObjectName { get; }

        public PlcLinkClosedException() { }

        public PlcLinkClosedException(string message) : base(message) { }

        public PlcLinkClosedException(string message, Exception inner) : base(message, inner) { }

        public PlcLinkClosedException(string objectName, string message) : base(message)
        {
            ObjectName = objectName;
        }

        protected PlcLinkClosedException(SerializationInfo info, StreamingContext context) : base(info, context)
        {
            ObjectName = info.GetString("ObjectName");
        }

        public override void GetObjectData(SerializationInfo info, StreamingContext context)
        {
            base.GetObjectData(info, context);
            info.AddValue("ObjectName", ObjectName);
        }
    }

    /// <summary>An Open while a link is open in the process (also one that closes itself when its cancelled
    /// calls end). Link is that one, as PlcLink.Current gives it: close it, or use it.</summary>
    [Serializable]
    public class PlcLinkAlreadyOpenException : PlcLinkException
    {
        [NonSerialized]
        private readonly Link link;

        public Link Link { get { return link; } }

        public PlcLinkAlreadyOpenException() { }

        public PlcLinkAlreadyOpenException(string message) : base(message) { }

        public PlcLinkAlreadyOpenException(string message, Exception inner) : base(message, inner) { }

        public PlcLinkAlreadyOpenException(string message, Link link) : base(message)
        {
            this.link = link;
        }

        protected PlcLinkAlreadyOpenException(SerializationInfo info, StreamingContext context) : base(info, context) { }
    }

    /// <summary>
    /// An answer: its bytes, and the library's code, 0 or 146. 146 comes with an answer that begins with
    /// 0xFF, and with an empty answer (the library's marker byte stays): BeginsWithFF tells them apart.
    /// </summary>
    public sealed class Answer
    {
        public byte[] Data { get; }
        public short Code { get; }
        public bool BeginsWithFF { get { return Data.Length > 0 && Data[0] == 0xFF; } }

        public Answer(byte[] data, short code)
        {
            Data = data;
            Code = code;
        }
    }

    /// <summary>Opens the link. One link is open in a process at a time; Current gives it.</summary>
    public static class PlcLink
    {
        private static readonly object Gate = new object();
        private static Link open;
        // The thread the library counts as the link's owner while it counts one: only its Close_Unite
        // marks the library's link closed.
        private static int? libraryOwner;

        /// <summary>The link open in this process (also one closing itself), or null: the way back to a link
        /// that was never closed.</summary>
        public static Link Current
        {
            get { lock (Gate) return open; }
        }

        internal static bool OnUnix
        {
            get
            {
                return Environment.OSVersion.Platform == PlatformID.Unix || Environment.OSVersion.Platform == PlatformID.MacOSX;
            }
        }

        /// <summary>
        /// Opens the driver and station address of a tool text ("HSL,0,254,0,0,0") with SetPLCTool.
        /// defaultWait: the wait of an exchange that gives none (UNITI_TIMEOUT); without it UNITI waits 30000 ms.
        /// </summary>
        public static Link Open(string tool, TimeLimit? defaultWait = null)
        {
            if (tool == null)
            {
                throw new ArgumentNullException("tool");
            }
            foreach (char c in tool)
            {
                if (c == '\0' || c > '\u00FF')
                {
                    throw new ArgumentException("the tool text takes the characters 1 to 255 (Latin-1), not U+" +
                                                ((int)c).ToString("X4"), "tool");
                }
            }
            Link.CheckDefaultWait(defaultWait);
            // Latin-1 keeps every character up to 0xFF as one byte; the 0 ends the text.
            Encoding ansi = Encoding.GetEncoding(28591);
            byte[] text = new byte[tool.Length + 1];
            ansi.GetBytes(tool, 0, tool.Length, text, 0);
            bool hsl = IsHsl(text);
            return OpenWith("SetPLCTool", () => PlcLinkNative.SetPLCTool(text), () =>
            {
                int end = Array.IndexOf(text, (byte)0);
                return ansi.GetString(text, 0, end < 0 ? text.Length : end);
            }, defaultWait, hsl);
        }

        /// <summary>Whether the library takes the driver of a tool text for the HSL driver: its name (the first
        /// 49 characters up to the first comma, else up to the first space) holds HSL or hsl.</summary>
        internal static bool IsHsl(byte[] text)
        {
            int length = Math.Min(Math.Max(Array.IndexOf(text, (byte)0), 0), 49);
            int end = Array.IndexOf(text, (byte)',', 0, length);
            if (end < 0)
            {
                end = Array.IndexOf(text, (byte)' ', 0, length);
            }
            string name = Encoding.ASCII.GetString(text, 0, end < 0 ? length : end);
            return name.Contains("HSL") || name.Contains("hsl");
        }

        /// <summary>Opens the default link "com1: PLC Serial Link" with Open_Unite.</summary>
        public static Link OpenDefault(TimeLimit? defaultWait = null)
        {
            Link.CheckDefaultWait(defaultWait);
            return OpenWith("Open_Unite", PlcLinkNative.Open_Unite, () => null, defaultWait, false);
        }

        private static Link OpenWith(string entry, Func<short> call, Func<string> tool, TimeLimit? defaultWait, bool hsl)
        {
            lock (Gate)
            {
                if (open != null)
                {
                    string closing = open.ClosingUnlocked ? " (it closes itself when its cancelled calls end)" : "";
                    throw new PlcLinkAlreadyOpenException("a link is already open in this process" + closing +
                                                          ": close it first (PlcLink.Current gives it)", open);
                }
                EnsureLoaded();
                int me = Thread.CurrentThread.ManagedThreadId;
                if (libraryOwner == me)
                {
                    // The last link was closed on another thread: this thread's close marks it closed.
                    PlcLinkNative.Close_Unite();
                    libraryOwner = null;
                }
                else if (libraryOwner.HasValue && entry == "Open_Unite")
                {
                    throw new PlcLinkAlreadyOpenException("the library still counts the last link open, since it was " +
                                                          "closed on a thread other than the one that opened it: open the " +
                                                          "default link on that thread, or open one by a tool text");
                }
                short code = call();
                if (code != 0)
                {
                    throw new PlcLinkCallException(entry, code);
                }
                if (!libraryOwner.HasValue)
                {
                    libraryOwner = me;
                }
                open = new Link(tool(), defaultWait, hsl);
                return open;
            }
        }

        internal static void Closed(Link link)
        {
            lock (Gate)
            {
                if (libraryOwner == Thread.CurrentThread.ManagedThreadId)
                {
                    libraryOwner = null;
                }
                if (open == link)
                {
                    open = null;
                }
            }
        }

        /// <summary>Binds every entry now; a missing or unfit DLL becomes a PlcLinkLoadException.</summary>
        public static void EnsureLoaded()
        {
            PlcLinkPreload.Run();
            if (PlcLinkPreload.Failure != null)
            {
                throw PlcLinkPreload.Failure;
            }
            try
            {
                Marshal.PrelinkAll(typeof(PlcLinkNative));
                PlcLinkNative.Get_Ident();
            }
            catch (Exception e) when (e is DllNotFoundException || e is BadImageFormatException ||
                                      e is EntryPointNotFoundException)
            {
                throw new PlcLinkLoadException(LoadFailure(e, OnUnix, IntPtr.Size == 8, AppDomain.CurrentDomain.BaseDirectory), e);
            }
        }

        private static string Bitness(bool bits64)
        {
            return bits64 ? "x64" : "x86";
        }

        // Where the release kit and the NuGet package hold the DLL of a bitness.
        private static string Shipped(bool bits64)
        {
            return Bitness(bits64) + "\\plclink.dll in the release kit, runtimes/win-" + Bitness(bits64) +
                   "/native/plclink.dll in the NuGet package PlcLink";
        }

        internal static string LoadFailure(Exception e, bool unix, bool bits64, string directory)
        {
            string file = unix ? "libplclink.so" : PlcLinkNative.Library;
            string beside = Path.Combine(directory, file);
            var text = new StringBuilder();
            text.Append(PlcLinkNative.Library).Append(" could not be used (").Append(e.GetType().Name)
                .Append(": ").Append(e.Message).Append("). ");
            text.Append("This process is ").Append(bits64 ? "64-bit (x64)" : "32-bit (x86)").Append(". ");
            if (e is EntryPointNotFoundException)
            {
                text.Append("The DLL that was loaded lacks an entry: it is not plclink.dll or an older one. ");
            }
            else if (e is BadImageFormatException)
            {
                text.Append("The ").Append(file).Append(" that was found is not one for a ")
                    .Append(bits64 ? "64-bit" : "32-bit").Append(" process. ");
            }
            else if (File.Exists(beside))
            {
                text.Append(beside).Append(" is there but cannot be loaded: it is of the other bitness")
                    .Append(unix ? " or no shared library. " : ", or the driver X_UTW2.dll it needs is missing. ");
            }
            else
            {
                text.Append("It was looked for beside the program, as ").Append(beside)
                    .Append(unix ? "" : ", in " + Path.Combine(directory, Bitness(bits64)) + "\\")
                    .Append(", and on the loader's path; it is not there. ");
            }
            if (unix)
            {
                text.Append("Copy libplclink.so and its driver libX_UTW2.so into ").Append(directory)
                    .Append(" and map the name in the program's .config: ")
                    .Append("<dllmap dll=\"plclink.dll\" target=\"libplclink.so\" />.");
            }
            else
            {
                text.Append("Copy the ").Append(Bitness(bits64)).Append(" plclink.dll (").Append(Shipped(bits64))
                    .Append(") and the driver X_UTW2.dll of the same bitness into ").Append(directory)
                    .Append(" (a program built for Any CPU: into ").Append(Path.Combine(directory, Bitness(bits64)))
                    .Append("\\)").Append(bits64 ? ", or build the program for x86 to use the 32-bit DLL." : ".");
            }
            return text.ToString();
        }

        internal static string PreloadFailure(string path, int error, bool bits64)
        {
            string why = error == 193 ? "it is not a DLL for a " + (bits64 ? "64-bit" : "32-bit") + " process"
                       : error == 126 ? "a DLL it needs is missing: the driver X_UTW2.dll of the same bitness belongs beside it or on the PATH"
                       : "Windows error " + error;
            return PlcLinkNative.Library + " could not be used: " + path + " cannot be loaded (" + why + "). This process is " +
                   (bits64 ? "64-bit (x64)" : "32-bit (x86)") + "; the folder holds the " + Bitness(bits64) + " plclink.dll (" +
                   Shipped(bits64) + ").";
        }
    }

    /// <summary>
    /// An open link; disposing it frees the ports still held and closes the link. A port in a call is
    /// never freed under it: Close waits for running calls up to the limit it is given, else throws a
    /// PlcLinkBusyException naming the ports; Dispose waits CloseLimit (by default for none). Cancelled
    /// calls hold neither up: the link closes itself when the last of them ends.
    /// </summary>
    public sealed class Link : IDisposable
    {
        /// <summary>How long a call that can be cancelled may keep its port unless CancelLimit says otherwise.</summary>
        public const long DefaultCancelLimit = 120000;

        private readonly object gate = new object();
        private readonly List<Port> ports = new List<Port>();
        // Volatile: read without the gate under PlcLink's own lock, which a closing link takes inside its gate.
        private volatile bool closing;
        private bool closed;
        private bool closeWhenDone;
        private TimeLimit? defaultWait;
        private TimeLimit closeLimit = TimeLimit.Zero;
        private TimeLimit? cancelLimit = TimeLimit.FromMilliseconds(DefaultCancelLimit);

        /// <summary>The tool text as SetPLCTool rewrote it; null for the default link.</summary>
        public string Tool { get; }

        /// <summary>Whether the library takes the link's driver for the HSL driver, whose waits poll.</summary>
        public bool Hsl { get; }

        internal Link(string tool, TimeLimit? defaultWait, bool hsl)
        {
            Tool = tool;
            Hsl = hsl;
            this.defaultWait = defaultWait;
        }

        /// <summary>True from the first Close or Dispose on: the link takes no new calls.</summary>
        public bool Closing { get { lock (gate) return closing; } }

        internal bool ClosingUnlocked { get { return closing; } }

        /// <summary>True once the link is closed (after Closing, when its cancelled calls have ended).</summary>
        public bool Closed { get { lock (gate) return closed; } }

        /// <summary>How long a call that can be cancelled (an asynchronous call with a token that can be
        /// cancelled) may keep its port: one whose waits could last longer is refused with an
        /// ArgumentOutOfRangeException. null: no limit. Default 120000 ms.</summary>
        public TimeLimit? CancelLimit
        {
            get { lock (gate) return cancelLimit; }
            set
            {
                if (value.HasValue)
                {
                    value.Value.Checked("CancelLimit", uint.MaxValue);
                }
                lock (gate) cancelLimit = value;
            }
        }

        internal static void CheckDefaultWait(TimeLimit? wait)
        {
            if (wait.HasValue)
            {
                wait.Value.Checked("defaultWait", uint.MaxValue);
            }
        }

        /// <summary>The wait of an exchange that gives neither wait nor expect (through UNITI_TIMEOUT);
        /// null: UNITI, which waits 30000 ms.</summary>
        public TimeLimit? DefaultWait
        {
            get { lock (gate) return defaultWait; }
            set
            {
                CheckDefaultWait(value);
                lock (gate) defaultWait = value;
            }
        }

        /// <summary>How long Dispose waits for calls still running on the link's ports (default 0).</summary>
        public TimeLimit CloseLimit
        {
            get { lock (gate) return closeLimit; }
            set
            {
                value.Checked("CloseLimit", uint.MaxValue);
                lock (gate) closeLimit = value;
            }
        }

        /// <summary>The process-wide resend counter (UNITObis(-1)), 0 to 65535.</summary>
        public int ResendCount
        {
            get
            {
                lock (gate)
                {
                    ThrowIfClosing();
                    return (ushort)PlcLinkNative.UNITObis(-1);
                }
            }
        }

        /// <summary>Obtains a port to the station address (Get_Port).</summary>
        public Port GetPort()
        {
            lock (gate)
            {
                ThrowIfClosing();
                short number;
                short code = PlcLinkNative.Get_Port(out number);
                if (code != 0)
                {
                    throw new PlcLinkCallException("Get_Port", code);
                }
                var port = new Port(this, number);
                ports.Add(port);
                return port;
            }
        }

        private void ThrowIfClosing()
        {
            if (closing)
            {
                throw new PlcLinkClosedException("Link", closed ? "the link is closed" : "the link is closing");
            }
        }

        /// <summary>Makes the port's call the one running on it; returns the call's number.</summary>
        internal long Begin(Port port, long bound)
        {
            lock (gate)
            {
                ThrowIfClosing();
                if (port.freed)
                {
                    throw new PlcLinkClosedException("Port", "port " + port.Number + " is freed");
                }
                if (port.busy)
                {
                    long left = Math.Max(0, port.until - Clock.ElapsedMilliseconds);
                    string what = port.abandoned ? "cancelled call" : "call";
                    throw new PlcLinkBusyException("port " + port.Number + " is still in a " + what + " (a cancelled call " +
                                                   "lasts until the library returns, here at most " + left + " ms more): " +
                                                   "one call on a port at a time", new[] { port.Number });
                }
                port.busy = true;
                port.until = Clock.ElapsedMilliseconds + bound;
                return ++port.calls;
            }
        }

        private static readonly Stopwatch Clock = Stopwatch.StartNew();

        /// <summary>The caller of the port's call (by its number) is gone: cancelled.</summary>
        internal void Abandon(Port port, long call)
        {
            lock (gate)
            {
                if (port.busy && port.calls == call)
                {
                    port.abandoned = true;
                }
            }
        }

        internal void End(Port port)
        {
            lock (gate)
            {
                port.busy = false;
                port.abandoned = false;
                if (port.freeWhenDone)
                {
                    port.freeWhenDone = false;
                    Release(port);
                }
                if (closeWhenDone && !ports.Any(p => p.busy))
                {
                    Finish();
                }
                Monitor.PulseAll(gate);
            }
        }

        private short Release(Port port)
        {
            short code = PlcLinkNative.Free_Port(port.Number);
            if (code == 0 || closing)
            {
                // Closing the driver lets every port go, refused or not.
                port.freed = true;
                port.released = true;
                ports.Remove(port);
            }
            return code;
        }

        private void Finish()
        {
            PlcLinkNative.Close_Unite();
            closed = true;
            closeWhenDone = false;
            PlcLink.Closed(this);
        }

        internal bool IsBusy(Port port)
        {
            lock (gate) return port.busy;
        }

        internal bool IsReleased(Port port)
        {
            lock (gate) return port.released;
        }

        /// <summary>Frees a port; a port in a call is refused (quietly: freed when its call ends). A refused
        /// release keeps the port the link's: Free tries again, closing the link lets it go.</summary>
        internal short Free(Port port, bool quietly)
        {
            lock (gate)
            {
                if (port.released || port.freeWhenDone)
                {
                    return 0;
                }
                if (port.busy)
                {
                    if (!quietly)
                    {
                        throw new PlcLinkBusyException("port " + port.Number + " is still in a call: it is freed after it",
                                                       new[] { port.Number });
                    }
                    port.freed = true;
                    port.freeWhenDone = true;
                    return 0;
                }
                short code = Release(port);
                if (quietly)
                {
                    port.freed = true;
                }
                return code;
            }
        }

        /// <summary>
        /// Frees every port still held, then closes the link (Close_Unite). Waits up to limit for calls
        /// still running on its ports. Cancelled calls do not stop it: the link closes itself when the last
        /// of them ends. If calls not cancelled still run when the limit is up, throws a PlcLinkBusyException
        /// naming their ports and leaves the link open but taking no new calls: close it again once they
        /// have ended. Call it on the thread that opened the link: only then does the library mark the link
        /// closed.
        /// </summary>
        public void Close(TimeLimit limit)
        {
            long wait = limit.Checked("limit", uint.MaxValue);
            var clock = Stopwatch.StartNew();
            lock (gate)
            {
                if (closed)
                {
                    return;
                }
                closing = true;
                while (ports.Any(p => p.busy))
                {
                    long left = wait - clock.ElapsedMilliseconds;
                    if (left <= 0)
                    {
                        break;
                    }
                    Monitor.Wait(gate, (int)Math.Min(left, int.MaxValue));
                }
                if (closed || closeWhenDone)
                {
                    return;
                }
                short[] busy = ports.Where(p => p.busy && !p.abandoned).Select(p => p.Number).ToArray();
                if (busy.Length > 0)
                {
                    throw new PlcLinkBusyException("the link is not closed: port" + (busy.Length > 1 ? "s " : " ") +
                                                   string.Join(", ", busy) + " still in a call after " + wait + " ms " +
                                                   "(it takes no new calls; close it again when they have ended)", busy);
                }
                foreach (Port port in ports.ToArray())
                {
                    if (port.busy)
                    {
                        port.freed = true;
                        port.freeWhenDone = true;
                    }
                    else
                    {
                        Release(port);
                    }
                }
                if (ports.Any(p => p.busy))
                {
                    closeWhenDone = true;
                    return;
                }
                Finish();
            }
        }

        /// <summary>Close(CloseLimit): by default throws a PlcLinkBusyException at once if a call not cancelled is
        /// still running on a port; with only cancelled calls running, the link closes itself when they end.</summary>
        public void Dispose()
        {
            Close(CloseLimit);
        }
    }

    /// <summary>
    /// A port of the link; disposing it frees it (Free_Port). One call on a port at a time: a call while
    /// another runs on it (another thread's, or a cancelled asynchronous one the library has not yet
    /// returned from) throws a PlcLinkBusyException.
    /// </summary>
    public sealed class Port : IDisposable
    {
        private readonly Link link;
        internal bool busy;
        internal bool abandoned;
        internal long until;
        internal long calls;
        internal bool freed;
        internal bool released;
        internal bool freeWhenDone;

        public short Number { get; }

        internal Port(Link link, short number)
        {
            this.link = link;
            Number = number;
        }

        /// <summary>True while a call runs on the port (also a cancelled one).</summary>
        public bool Busy { get { return link.IsBusy(this); } }

        /// <summary>True once the driver let the port go.</summary>
        public bool Released { get { return link.IsReleased(this); } }

        /// <summary>
        /// Sends a request and collects its answer. The sender is UNITO, UNITOL with longRequest,
        /// UNITO_TIMEOUT with sendTimeout; the receiver UNITI_TIMEOUT with wait (or the link's DefaultWait),
        /// UNITI_2 with expect, else UNITI. A wait is per attempt: on the HSL driver one exchange can take two
        /// (and one more when the answer does not fit). room: the answer bytes the record takes (128 takes
        /// any). Every argument is checked before anything is sent. Returns the Answer for 0 and 146; every
        /// other result throws a PlcLinkCallException.
        /// </summary>
        public Answer Exchange(byte[] request, bool longRequest = false, TimeLimit? sendTimeout = null,
                               TimeLimit? wait = null, byte? expect = null, int room = PlcLinkNative.ShortData)
        {
            return Run(Call.Exchange(link, request, longRequest, sendTimeout, wait, expect, room));
        }

        /// <summary>Sends a request (UNITO, UNITOL or UNITO_TIMEOUT, as for Exchange).</summary>
        public void Send(byte[] request, bool longRequest = false, TimeLimit? sendTimeout = null)
        {
            Run(Call.Send(request, longRequest, sendTimeout));
        }

        /// <summary>Collects the answer (UNITI, UNITI_TIMEOUT or UNITI_2, as for Exchange).</summary>
        public Answer Receive(TimeLimit? wait = null, byte? expect = null, int room = PlcLinkNative.ShortData)
        {
            return Run(Call.Receive(link, wait, expect, room));
        }

        /// <summary>
        /// Exchange on a thread of its own. Cancelling ends the wait of the caller at once; the library's
        /// call cannot be interrupted, so the port stays busy (Busy, and a PlcLinkBusyException for a new
        /// call) until it returns, and its answer is dropped. The arguments and the port are checked at once.
        /// </summary>
        public Task<Answer> ExchangeAsync(byte[] request, bool longRequest = false, TimeLimit? sendTimeout = null,
                                          TimeLimit? wait = null, byte? expect = null, int room = PlcLinkNative.ShortData,
                                          CancellationToken cancellation = default(CancellationToken))
        {
            return RunAsync(Call.Exchange(link, request, longRequest, sendTimeout, wait, expect, room), cancellation);
        }

        /// <summary>Send on a thread of its own, as ExchangeAsync.</summary>
        public Task SendAsync(byte[] request, bool longRequest = false, TimeLimit? sendTimeout = null,
                              CancellationToken cancellation = default(CancellationToken))
        {
            return RunAsync(Call.Send(request, longRequest, sendTimeout), cancellation);
        }

        /// <summary>Receive on a thread of its own, as ExchangeAsync.</summary>
        public Task<Answer> ReceiveAsync(TimeLimit? wait = null, byte? expect = null, int room = PlcLinkNative.ShortData,
                                         CancellationToken cancellation = default(CancellationToken))
        {
            return RunAsync(Call.Receive(link, wait, expect, room), cancellation);
        }

        /// <summary>Sends the port's last request again (UNITObis).</summary>
        public void Resend()
        {
            link.Begin(this, 0);
            try
            {
                short code = PlcLinkNative.UNITObis(Number);
                if (code != 0)
                {
                    throw new PlcLinkCallException("UNITObis", code);
                }
            }
            finally
            {
                link.End(this);
            }
        }

        /// <summary>Frees the port; a refusal is a PlcLinkCallException (the port stays the link's: free it again), a
        /// port in a call a PlcLinkBusyException.</summary>
        public void Free()
        {
            short code = link.Free(this, false);
            if (code != 0)
            {
                throw new PlcLinkCallException("Free_Port", code);
            }
        }

        /// <summary>Frees the port, or, while a call runs on it, when that call ends; never throws. A refused release
        /// leaves the port the link's, to be let go by Free or the link's close.</summary>
        public void Dispose()
        {
            link.Free(this, true);
        }

        private Answer Run(Call call)
        {
            link.Begin(this, call.Bound(link.Hsl));
            try
            {
                return call.Run(Number);
            }
            finally
            {
                link.End(this);
            }
        }

        private Task<Answer> RunAsync(Call call, CancellationToken cancellation)
        {
            var done = new TaskCompletionSource<Answer>();
            if (cancellation.IsCancellationRequested)
            {
                done.SetCanceled();
                return done.Task;
            }
            if (cancellation.CanBeCanceled)
            {
                call.CheckCancellable(link, Number);
            }
            long number = link.Begin(this, call.Bound(link.Hsl));
            CancellationTokenRegistration registration = default(CancellationTokenRegistration);
            try
            {
                // Abandoned first: whatever the caller does on hearing of the cancel finds the call's caller gone.
                registration = cancellation.Register(() =>
                {
                    link.Abandon(this, number);
                    done.TrySetCanceled();
                });
                // A thread of its own: an HSL exchange can block for a minute and more, too long for the pool.
                var thread = new Thread(() =>
                {
                    Answer answer = null;
                    Exception error = null;
                    try
                    {
                        answer = call.Run(Number);
                    }
                    catch (Exception e)
                    {
                        error = e;
                    }
                    // The port is free for the next call before the caller hears of this one.
                    link.End(this);
                    registration.Dispose();
                    if (error != null)
                    {
                        done.TrySetException(error);
                    }
                    else
                    {
                        done.TrySetResult(answer);
                    }
                });
                thread.IsBackground = true;
                thread.Name = "plclink port " + Number;
                thread.Start();
            }
            catch
            {
                registration.Dispose();
                link.End(this);
                throw;
            }
            return done.Task;
        }

        /// <summary>A send, a receive or both, with every argument checked before the port is touched.</summary>
        private sealed class Call
        {
            private byte[] request;
            private string sender;
            private int sendTimeout;
            private string receiver;
            private uint wait;
            private byte expect;
            private int room;
            private string waitName = "wait";

            internal static Call Send(byte[] request, bool longRequest, TimeLimit? sendTimeout)
            {
                var call = new Call();
                call.CheckSend(request, longRequest, sendTimeout);
                return call;
            }

            internal static Call Receive(Link link, TimeLimit? wait, byte? expect, int room)
            {
                var call = new Call();
                call.CheckReceive(link, wait, expect, room);
                return call;
            }

            internal static Call Exchange(Link link, byte[] request, bool longRequest, TimeLimit? sendTimeout,
                                          TimeLimit? wait, byte? expect, int room)
            {
                var call = new Call();
                call.CheckSend(request, longRequest, sendTimeout);
                call.CheckReceive(link, wait, expect, room);
                return call;
            }

            private void CheckSend(byte[] request, bool longRequest, TimeLimit? sendTimeout)
            {
                if (request == null)
                {
                    throw new ArgumentNullException("request");
                }
                if (longRequest && sendTimeout.HasValue)
                {
                    throw new ArgumentException("UNITOL has no time-out: give longRequest or sendTimeout, not both");
                }
                if (sendTimeout.HasValue)
                {
                    this.sendTimeout = (int)sendTimeout.Value.Checked("sendTimeout", int.MaxValue);
                }
                // A copy: the caller may change its array while the call runs.
                this.request = (byte[])request.Clone();
                sender = longRequest ? "UNITOL" : sendTimeout.HasValue ? "UNITO_TIMEOUT" : "UNITO";
            }

            private void CheckReceive(Link link, TimeLimit? wait, byte? expect, int room)
            {
                if (wait.HasValue && expect.HasValue)
                {
                    throw new ArgumentException("UNITI_2 waits 30000 ms: give wait or expect, not both");
                }
                if (room < 0 || room > PlcLinkNative.LongData)
                {
                    throw new ArgumentOutOfRangeException("room", room + ": room takes 0 to 1024 answer bytes");
                }
                this.room = room;
                if (!wait.HasValue && !expect.HasValue)
                {
                    wait = link.DefaultWait;
                    waitName = "defaultWait";
                }
                if (wait.HasValue)
                {
                    this.wait = (uint)wait.Value.Checked("wait", uint.MaxValue);
                    receiver = "UNITI_TIMEOUT";
                }
                else if (expect.HasValue)
                {
                    this.expect = expect.Value;
                    receiver = "UNITI_2";
                }
                else
                {
                    receiver = "UNITI";
                }
            }

            /// <summary>The longest the library may take over the call, in ms, besides the driver's own time: on
            /// the HSL driver two waits, and a third when an answer may not fit; elsewhere a wait is one poll.</summary>
            internal long Bound(bool hsl)
            {
                long total = sender == "UNITO_TIMEOUT" ? sendTimeout : 0;
                if (receiver != null && hsl)
                {
                    long each = (receiver == "UNITI_TIMEOUT" ? wait : 30000L) + 5;
                    total += (room >= PlcLinkNative.ShortData ? 2 : 3) * each;
                }
                return total;
            }

            /// <summary>Refuses a call that can be cancelled when the library could keep its port longer than the
            /// link's CancelLimit.</summary>
            internal void CheckCancellable(Link link, short port)
            {
                TimeLimit? limit = link.CancelLimit;
                long bound = Bound(link.Hsl);
                if (!limit.HasValue || bound <= limit.Value.Milliseconds)
                {
                    return;
                }
                long sending = sender == "UNITO_TIMEOUT" ? sendTimeout : 0;
                bool waits = bound - sending > sending;
                string name = waits ? (receiver == "UNITI_TIMEOUT" ? waitName : "wait") : "sendTimeout";
                string given = !waits ? sendTimeout + " ms" : receiver == "UNITI_TIMEOUT" ? wait + " ms"
                             : "none (" + receiver + " waits 30000 ms)";
                throw new ArgumentOutOfRangeException(name, name + ": " + given + " lets a cancelled call keep port " +
                                                      port + " up to " + bound + " ms, more than the link's CancelLimit " +
                                                      "of " + limit.Value.Milliseconds + " ms: give a shorter wait, or " +
                                                      "raise CancelLimit");
            }

            internal Answer Run(short port)
            {
                if (sender != null)
                {
                    var record = PlcLinkNative.MessageRecord.Create();
                    // A request too long for the entry goes to the library all the same, so that the caller
                    // gets the library's result for it; one past 1024 is too long for every sender, and the
                    // library reads no data of a request it refuses.
                    record.Length = (ushort)Math.Min(request.Length, PlcLinkNative.LongData + 1);
                    Array.Copy(request, record.Data, Math.Min(request.Length, PlcLinkNative.LongData));
                    short code = sender == "UNITOL" ? PlcLinkNative.UNITOL(port, ref record)
                               : sender == "UNITO_TIMEOUT" ? PlcLinkNative.UNITO_TIMEOUT(port, ref record, sendTimeout)
                               : PlcLinkNative.UNITO(port, ref record);
                    if (code != 0)
                    {
                        throw new PlcLinkCallException(sender, code);
                    }
                }
                if (receiver == null)
                {
                    return null;
                }
                var answer = PlcLinkNative.MessageRecord.Create();
                answer.Capacity = (ushort)(2 + room);
                short result = receiver == "UNITI_TIMEOUT" ? PlcLinkNative.UNITI_TIMEOUT(port, ref answer, wait)
                             : receiver == "UNITI_2" ? PlcLinkNative.UNITI_2(port, ref answer, expect)
                             : PlcLinkNative.UNITI(port, ref answer);
                if (result != PlcLinkCode.OK && result != PlcLinkCode.AnswerFF)
                {
                    throw new PlcLinkCallException(receiver, result);
                }
                var data = new byte[answer.Length];
                Array.Copy(answer.Data, data, data.Length);
                return new Answer(data, result);
            }
        }
    }
}
