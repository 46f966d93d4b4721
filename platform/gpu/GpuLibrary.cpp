/*
 * Turns GLSL text, read once from a folder, into linked OpenGL programs and the pipelines that
 * hold them. A function carries its source with the includes already replaced, plus its constants,
 * and builds the compiler's text on request. The library checks a pipeline descriptor on the
 * calling thread, then hands the device core a task that finds the program by its full text or
 * compiles it. The result travels through a shared GpuLinkedProgram, which a pipeline may hold
 * before the task has filled it in.
 */
#include "GpuLibrary.h"

#include "GpuDeviceCore.h"
#include "Log.h"
#include "RealTimeThread.h"

#include <QDir>
#include <QFile>

#include <cstdio>

// ---------------------------------------------------------------------------------------------
// GpuFunctionConstants

void GpuFunctionConstants::setBool(const std::string& name, bool value)
{
    values_[name] = value ? "1" : "0";
}

void GpuFunctionConstants::setInt(const std::string& name, long value)
{
    values_[name] = std::to_string(value);
}

void GpuFunctionConstants::setFloat(const std::string& name, double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", value);
    std::string literal = text;
    // A whole number prints without a point, and GLSL would read it as an integer: 2.0 prints as 2
    // and gets its .0 back here. Text with a point or an exponent, such as 0.5 or 1e-07, stays as
    // it is, and the n keeps inf and nan from getting a suffix.
    if (literal.find_first_of(".eEn") == std::string::npos)
        literal += ".0";
    values_[name] = literal;
}

std::string GpuFunctionConstants::defines() const
{
    std::string text;
    // The map is sorted, so the same constants give the same text in whatever order they were set;
    // the program cache compares that text.
    for (const auto& [name, value] : values_)
        text += "#define " + name + " " + value + "\n";
    return text;
}

// ---------------------------------------------------------------------------------------------
// GpuFunction

GpuFunction::GpuFunction(std::string name, GpuFunctionStage stage, std::string source, GpuFunctionConstants constants)
    : name_(std::move(name))
    , stage_(stage)
    , source_(std::move(source))
    , constants_(std::move(constants))
{
}

std::string GpuFunction::compiledSource() const
{
    std::string text = "#version 330 core\n" + constants_.defines();
    if (stage_ == GpuFunctionStage::Fragment)
        return text + "#line 1\n" + source_;
    // The function's own main() runs first; the wrapper then turns y over for texture
    // targets, so the shaders are written as if row 0 were at the top of the target.
    return text + "#define main kavio_vertex_main\n#line 1\n" + source_
           + "\n#undef main\nuniform float kavio_flipY;\nvoid main()\n{\n    kavio_vertex_main();\n"
             "    gl_Position.y *= kavio_flipY;\n}\n";
}

// ---------------------------------------------------------------------------------------------
// GpuRenderPipeline

GpuRenderPipeline::GpuRenderPipeline(const GpuRenderPipelineDescriptor& descriptor,
                                     std::shared_ptr<const GpuLinkedProgram> linked)
    : descriptor_(descriptor)
    , linked_(std::move(linked))
{
}

// ---------------------------------------------------------------------------------------------
// GpuLibrary

namespace {

// Gives a compiled shader that the caller must delete, or 0 with the compiler's messages appended
// to log.
GLuint compileShader(GpuDeviceCore::GL* gl, GLenum stage, const std::string& source, std::string& log)
{
    const GLuint shader = gl->glCreateShader(stage);
    const char* text = source.c_str();
    gl->glShaderSource(shader, 1, &text, nullptr);
    gl->glCompileShader(shader);
    GLint ok = GL_FALSE;
    gl->glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE)
        return shader;
    GLint length = 0;
    gl->glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // The length counts the closing null and is 0 when there is no log. At least one byte is kept
    // so that c_str() has something to read, and c_str() leaves the null out of the message.
    std::string info(std::size_t(std::max(length, 1)), '\0');
    gl->glGetShaderInfoLog(shader, length, nullptr, info.data());
    log += info.c_str();
    gl->glDeleteShader(shader);
    return 0;
}

// Links the two functions and binds the uniform blocks and samplers to the indexes the
// encoders use. 0 with the log on failure.
GLuint linkProgram(GpuDeviceCore::GL* gl, const GpuFunction& vertex, const GpuFunction& fragment, std::string& log)
{
    const GLuint vs = compileShader(gl, GL_VERTEX_SHADER, vertex.compiledSource(), log);
    const GLuint fs = vs ? compileShader(gl, GL_FRAGMENT_SHADER, fragment.compiledSource(), log) : 0;
    if (!vs || !fs) {
        if (vs)
            gl->glDeleteShader(vs);
        return 0;
    }
    const GLuint program = gl->glCreateProgram();
    gl->glAttachShader(program, vs);
    gl->glAttachShader(program, fs);
    gl->glLinkProgram(program);
    // An attached shader is only marked for deletion here and goes away with its program, so the
    // failure path below has just the program to delete.
    gl->glDeleteShader(vs);
    gl->glDeleteShader(fs);
    GLint ok = GL_FALSE;
    gl->glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        GLint length = 0;
        gl->glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
        std::string info(std::size_t(std::max(length, 1)), '\0');
        gl->glGetProgramInfoLog(program, length, nullptr, info.data());
        log += info.c_str();
        gl->glDeleteProgram(program);
        return 0;
    }
    // glUniform1i below writes to the program in use, so this one must be current first.
    gl->glUseProgram(program);
    for (int index = 0; index < kMaxBufferIndex; ++index) {
        const std::string vertexBlock = "VertexBuffer" + std::to_string(index);
        const std::string fragmentBlock = "FragmentBuffer" + std::to_string(index);
        GLuint block = gl->glGetUniformBlockIndex(program, vertexBlock.c_str());
        if (block != GL_INVALID_INDEX)
            gl->glUniformBlockBinding(program, block, GLuint(index));
        block = gl->glGetUniformBlockIndex(program, fragmentBlock.c_str());
        // Both stages share one set of binding points, so the fragment blocks start at
        // kFragmentBindingBase: VertexBuffer1 goes to point 1, FragmentBuffer1 to
        // kFragmentBindingBase + 1. A block the program does not use has no index and is passed
        // over.
        if (block != GL_INVALID_INDEX)
            gl->glUniformBlockBinding(program, block, GLuint(kFragmentBindingBase + index));
    }
    for (int unit = 0; unit < kMaxTextureIndex; ++unit) {
        const std::string sampler = "texture" + std::to_string(unit);
        const GLint location = gl->glGetUniformLocation(program, sampler.c_str());
        if (location >= 0)
            gl->glUniform1i(location, unit);
    }
    return program;
}

}  // namespace

GpuLibrary::GpuLibrary(std::shared_ptr<GpuDeviceCore> core, const std::string& root)
    : core_(std::move(core))
{
    const QDir folder(QString::fromStdString(root));
    // Subfolders are not read, and a file that cannot be opened is left out as if it were not
    // there. files_ does not change after this loop, so lookups from several threads need no lock.
    for (const QString& name : folder.entryList(QDir::Files)) {
        QFile file(folder.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            files_.emplace(name.toStdString(), file.readAll().toStdString());
    }
}

std::shared_ptr<GpuFunction> GpuLibrary::newFunction(const std::string& name) const
{
    return newFunction(name, GpuFunctionConstants());
}

std::shared_ptr<GpuFunction> GpuLibrary::newFunction(const std::string& name, const GpuFunctionConstants& constants) const
{
    if (name.empty())
        return nullptr;
    // The vertex suffix is tried first: with both blur.vert and blur.frag in the folder, the name
    // blur gives the vertex function.
    for (const auto& [suffix, stage] : {std::pair{".vert", GpuFunctionStage::Vertex}, {".frag", GpuFunctionStage::Fragment}}) {
        const auto file = files_.find(name + suffix);
        if (file != files_.end())
            return std::make_shared<GpuFunction>(name, stage, withIncludes(file->second), constants);
    }
    return nullptr;
}

// Works in one pass over the lines: inserted text is not searched for further includes. The
// directive must start in the first column, and a line naming an unknown file is kept unchanged.
std::string GpuLibrary::withIncludes(const std::string& source) const
{
    static const std::string directive = "#include \"";
    std::string text;
    std::size_t at = 0;
    while (at < source.size()) {
        std::size_t end = source.find('\n', at);
        if (end == std::string::npos)
            end = source.size();
        const std::string line = source.substr(at, end - at);
        // In #include "a.glsl" the directive takes 10 characters and the last quote is at index
        // 16, so the name is the 6 characters from index 10. An empty name has its closing quote
        // at 10 and fails the test below.
        const std::size_t close = line.rfind('"');
        auto included = files_.end();
        if (line.rfind(directive, 0) == 0 && close > directive.size())
            included = files_.find(line.substr(directive.size(), close - directive.size()));
        if (included != files_.end())
            text += included->second + "\n";
        else
            text += line + "\n";
        at = end + 1;
    }
    return text;
}

std::shared_ptr<GpuRenderPipeline> GpuLibrary::newRenderPipelineState(const GpuRenderPipelineDescriptor& descriptor,
                                                                     std::string* error)
{
    return makeRenderPipelineState(descriptor, error, false);
}

std::shared_ptr<GpuRenderPipeline> GpuLibrary::queueRenderPipelineState(const GpuRenderPipelineDescriptor& descriptor,
                                                                       std::string* error)
{
    return makeRenderPipelineState(descriptor, error, !core_->onRenderThread());
}

std::shared_ptr<GpuRenderPipeline> GpuLibrary::makeRenderPipelineState(const GpuRenderPipelineDescriptor& descriptor,
                                                                      std::string* error, bool post)
{
    auto fail = [error](std::string reason) -> std::shared_ptr<GpuRenderPipeline> {
        if (error)
            *error = std::move(reason);
        return nullptr;
    };
    const auto& vertex = descriptor.vertexFunction;
    const auto& fragment = descriptor.fragmentFunction;
    if (!vertex || vertex->stage() != GpuFunctionStage::Vertex)
        return fail("no vertex function");
    if (!fragment || fragment->stage() != GpuFunctionStage::Fragment)
        return fail("no fragment function");
    if (descriptor.colorPixelFormat != GpuPixelFormat::BGRA8Unorm
        && descriptor.colorPixelFormat != GpuPixelFormat::RGBA16Float)
        return fail("colour pixel format cannot be drawn into");
    if (descriptor.vertexStride == 0 || descriptor.vertexAttributes.size() > 8)
        return fail("invalid vertex layout");

    // A caller that does not wait for the link (a real-time one never does) cannot be told of its
    // failure.
    const bool queued = post || RealTimeThread::currentRole() != nullptr;
    // Both are shared with the task, which may run after this call has returned; it holds the two
    // functions and a copy of the label for the same reason.
    auto linked = std::make_shared<GpuLinkedProgram>();
    auto log = std::make_shared<std::string>();
    GpuDeviceCore::Task link =
        [core = core_.get(), linked, log, vertex, fragment, label = descriptor.label, queued] {
            // The constants are part of the compiled text, so variants that differ in a value get
            // different keys. The separator marks where the vertex text ends. Only a successful
            // link is stored, so a pair that failed is compiled again at the next request.
            const std::string key = vertex->compiledSource() + '\x1f' + fragment->compiledSource();
            auto cached = core->programs.find(key);
            if (cached != core->programs.end()) {
                linked->program = cached->second;
            } else {
                linked->program = linkProgram(core->gl, *vertex, *fragment, *log);
                if (linked->program)
                    core->programs.emplace(key, linked->program);
                else if (queued)
                    KLOG_ERROR("render pipeline \"{}\" not made: {}", label, *log);
            }
            // Needed for a cached program too, because linked is new for each pipeline.
            if (linked->program)
                linked->flipLocation = core->gl->glGetUniformLocation(linked->program, "kavio_flipY");
        };
    const bool ran = post ? core_->post(std::move(link)) : core_->runOrQueue(std::move(link), "kaviogpu (pipeline)");
    if (!ran)
        return fail("the GPU device has ended");
    // queued is tested first: when it is set, the render thread may be writing program and log at
    // this moment, so neither may be read here.
    if (!queued && !linked->program)
        return fail(*log);
    return std::make_shared<GpuRenderPipeline>(descriptor, std::move(linked));
}
